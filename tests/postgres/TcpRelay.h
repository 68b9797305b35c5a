// A TCP relay for tests that cut the network between a client and a server:
// it listens on 127.0.0.1 and forwards each connection, both ways, to a
// server port on 127.0.0.1, until told to hold or to drop.
//
// - HoldAt(marker) arms a hold: it engages on the first chunk a client
//   sends that contains `marker` (any chunk when the marker is empty), so
//   that the cut falls in the middle of a chosen statement. With
//   Cut::kStatement that chunk is kept and not forwarded; with Cut::kAnswer
//   it is forwarded, and the server's answer is what stays behind. From
//   then on nothing is forwarded on any connection, old or new (new ones
//   are accepted and held too), and nothing more is read: connections stay
//   open, as behind a network gone silent.
// - WaitHeld waits for the hold's signal: the number of bytes held (the
//   client's chunk, or the server's answer once it has arrived).
// - Resume forwards everything held, in order, and goes on forwarding.
// - Drop closes every connection made so far on both sides (FIN), held
//   bytes discarded, and ends any hold; later connections are forwarded.
//
// Real sockets and one thread per connection; every method may be called
// from any thread. Linux and Windows (LoopbackSockets.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "postgres/LoopbackSockets.h"

namespace kq::test {

class TcpRelay {
 public:
  enum class Cut {
    kStatement,  // the client's chunk is held: the server never sees it
    kAnswer,     // the chunk reaches the server; its answer is held
  };

  // Listens on a free port of 127.0.0.1 for connections to relay to
  // 127.0.0.1:target_port. Throws std::runtime_error when it cannot listen.
  explicit TcpRelay(uint16_t target_port);
  ~TcpRelay();  // closes every connection and ends the threads
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  uint16_t port() const { return port_; }

  void HoldAt(const std::string& marker, Cut cut = Cut::kStatement);
  // The number of bytes held, once the hold has engaged and holds some;
  // 0 when `limit` passed first.
  size_t WaitHeld(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void Resume();
  void Drop();
  // Connections accepted so far.
  int Accepted();

 private:
  struct Connection;

  void AcceptLoop();
  void Pump(const std::shared_ptr<Connection>& connection);
  // Wakes every connection's thread to look at the state again.
  void WakeAll();

  SocketsInUse sockets_;
  uint16_t target_port_;
  uint16_t port_ = 0;
  Socket listener_ = kNoSocket;
  WakeChannel wake_accept_;  // woken to stop the accept loop

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool armed_ = false;  // a hold waits for its marker
  std::string marker_;
  Cut cut_ = Cut::kStatement;
  bool holding_ = false;   // the hold has engaged
  size_t held_bytes_ = 0;  // what the hold keeps, once known
  int accepted_ = 0;
  std::vector<std::shared_ptr<Connection>> connections_;  // not dropped yet
  std::vector<std::thread> pumps_;                        // one per connection
  std::thread accept_thread_;
};

}  // namespace kq::test
