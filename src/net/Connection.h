// One accepted connection of the request listener: reads the request line on
// the network thread, then serves as the TConnection of its handler on a
// request thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "base/Mutex.h"
#include "net/MessageHandler.h"

namespace kq {

class TRequestConnection;

// What a connection needs from its listener. A connection holds its owner by
// shared_ptr, so the owner (and the io_context the socket belongs to)
// outlives every connection.
class TConnectionOwner {
 public:
  virtual ~TConnectionOwner() = default;
  // Network thread: the request line is complete: every byte before the
  // first LF, one CR before it removed. The connection reads nothing more.
  virtual void LineReceived(std::shared_ptr<TRequestConnection> connection, std::string line) = 0;
  // Any thread: the socket has been closed; the owner forgets the
  // connection. Called once per connection.
  virtual void ConnectionClosed(const std::shared_ptr<TRequestConnection>& connection) = 0;
};

// The network thread reads the line. Once the line is complete it has no
// operation pending on the socket, and the request thread uses it through
// Write and Finish, which also closes it. Both sides use the socket under
// mutex_ after checking closed_, so neither touches a closed socket, and
// nothing is handed to the network thread once the socket is closed (so the
// network loop can end).
class TRequestConnection : public TConnection,
                           public std::enable_shared_from_this<TRequestConnection> {
 public:
  // Longest request line, in bytes before the LF (a CR before it counted).
  static constexpr std::size_t kMaxLineLength = 16384;

  TRequestConnection(asio::ip::tcp::socket socket, std::shared_ptr<TConnectionOwner> owner);

  // Network thread: reads the request line, at once when it has arrived
  // already, otherwise when it arrives. An idle connection holds no buffer.
  void Start();

  // Network thread: closes the socket at once (any pending write fails).
  // Does nothing when already closed.
  void Close() { CloseSocket(false); }

  // Request thread: sends `bytes` in one write operation: a non-blocking send
  // here, and what the socket does not take at once is sent by the network
  // thread while this waits. Throws ReasonedError ("Connection closed",
  // reason "连接已关闭") when the socket is closed (also while waiting), and
  // ("Write failed: <system text>", reason "向连接写入失败：<system text>")
  // when the write fails.
  void Write(std::string_view bytes) override;

  // Request thread, after the handler is destroyed: shuts down the sending
  // side (the peer reads the end of the stream) and closes the socket. Does
  // nothing when already closed.
  void Finish() { CloseSocket(true); }

  // Network thread: the request line has been handed to the owner.
  bool LineDelivered() const { return line_delivered_; }

 private:
  void CloseSocket(bool shutdown_send_first);
  void WaitForData();
  void ReadAvailable();
  void WriteRest(std::string_view rest);
  bool IsClosed() const EXCLUDES(mutex_);

  // Declared before socket_ so that the owner (and its io_context) outlives
  // the socket.
  const std::shared_ptr<TConnectionOwner> owner_;
  // Used by the network thread alone while the line is read; afterwards under
  // mutex_, except for the rest of a write that the network thread sends
  // while the request thread waits for it.
  asio::ip::tcp::socket socket_;
  const asio::any_io_executor executor_;
  std::string line_;             // network thread only: the bytes of the line so far
  bool line_delivered_ = false;  // network thread only

  mutable Mutex mutex_;
  bool closed_ GUARDED_BY(mutex_) = false;  // set by Close (network thread)
};

}  // namespace kq
