// One accepted connection of the request listener: reads the request line on
// the network thread, then serves as the TConnection of its handler on a
// request thread.
#pragma once

#include <chrono>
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
  // Any thread: the connection is closing; its Record is complete, and the
  // peer has not yet seen the end. Called once per connection, before
  // ConnectionClosed.
  virtual void ConnectionEnding(const TRequestConnection& /*connection*/) {}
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

  using Clock = std::chrono::steady_clock;

  // `peer` is the address the socket was accepted from.
  TRequestConnection(asio::ip::tcp::socket socket, asio::ip::address peer,
                     std::shared_ptr<TConnectionOwner> owner);

  // What became of the connection's request, for the server's counters.
  struct RequestRecord {
    // A line arrived: complete, or longer than kMaxLineLength (then never
    // handled). False: the peer went, or was closed, before sending one.
    bool arrived = false;
    Clock::time_point arrival;  // when the line was complete (or too long)
    std::string_view type;      // as NoteType told; empty: never told
    std::string result;         // NoteResult of the answer written; empty: unanswered
    Clock::time_point ended;    // the answer written, or else the socket closed
  };
  // Any thread; complete once the connection closes (ConnectionEnding).
  RequestRecord Record() const EXCLUDES(mutex_);
  const asio::ip::address& Peer() const { return peer_; }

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
  void NoteType(std::string_view type) override EXCLUDES(mutex_);
  void NoteResult(std::string_view result) override EXCLUDES(mutex_);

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
  // The line is complete (or too long): its arrival is now.
  void LineArrived() EXCLUDES(mutex_);
  // A write of the answer went through.
  void Answered() EXCLUDES(mutex_);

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

  const asio::ip::address peer_;

  mutable Mutex mutex_;
  bool closed_ GUARDED_BY(mutex_) = false;  // set by Close (network thread)
  RequestRecord record_ GUARDED_BY(mutex_);
  std::string noted_result_ GUARDED_BY(mutex_);  // NoteResult, until written
};

}  // namespace kq
