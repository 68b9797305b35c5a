// What a serving process tells the outside about itself, beside the
// operation log: how requests ended, connections, and the state of the
// device, the record store and the log. Receivers are the metrics endpoint
// and the system log; the operation log stays as it is whatever they do.
//
// No call carries personal data: no card, member or room numbers, guest
// names or identity numbers. Texts are UTF-8.
//
// Threads: every member may be called from any thread, concurrently, and
// must return quickly (no wait on a peer, a lock held long, a disk).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace kq {

// How one request ended.
struct RequestOutcome {
  std::string_view mode;  // the --mode name: "member", "doorlock", "police"
  // The request's type as the mode knows it, "other" for a type the mode
  // does not serve, "" when the line could not be read as a request.
  std::string_view type;
  // The result code of the answer ("200", "500", ...), "" when the
  // connection was closed unanswered.
  std::string_view result;
  // From the request line's arrival to the answer written (or the
  // connection closed unanswered).
  std::chrono::microseconds duration{0};
  std::string_view client;  // the peer's address
};

// How receivers name the type of a line that was no request (the empty type
// of a RequestOutcome).
inline constexpr std::string_view kUnreadableRequestType = "unreadable";

// Why a connection was closed as soon as it was accepted.
enum class ConnectionRefusal {
  kAllowList,  // AllowedClients keeps the peer out
  kClientCap,  // MaxConnectionsPerClient reached for its address
};

// A part the server depends on, whose operations succeed or fail.
enum class ServerPart {
  kDevice,  // the mode's reader, encoder or ID device
  kStore,   // the record store
};

class TServerEvents {
 public:
  virtual ~TServerEvents() = default;

  // The listener serves; `start_line` is TServingRun::StartLine().
  virtual void ServerStarted(std::string_view /*start_line*/) {}
  // The listener stopped (in order or after the stop wait ran out).
  virtual void ServerStopped() {}

  virtual void RequestDone(const RequestOutcome& /*outcome*/) {}

  // A connection was accepted and kept (Opened), later ended (Closed).
  virtual void ConnectionOpened() {}
  virtual void ConnectionClosed() {}
  // A connection was closed at once; it is neither opened nor closed above.
  virtual void ConnectionRefused(ConnectionRefusal /*reason*/) {}

  // The number of requests waiting for the device now (not the one at it).
  virtual void DeviceWaiting(size_t /*waiting*/) {}

  // One operation of `part` ended: `succeeded`, or failed with `problem`
  // (one line, no personal data). A failure is one of the part itself (a
  // reader that does not answer, a store that cannot be reached), not of
  // the request (no card on the reader, a card of another hotel). Receivers
  // see every operation and tell failures from recoveries themselves.
  virtual void PartOperation(ServerPart /*part*/, bool /*succeeded*/,
                             std::string_view /*problem*/) {}
  // The record store connected again after it had been lost.
  virtual void StoreReconnected() {}

  // An operation log entry of `bytes` was written, or could not be.
  virtual void LogWritten(size_t /*bytes*/, bool /*succeeded*/) {}
};

// Every receiver in turn; with none, the events go nowhere. Receivers are
// added before the process serves and live as long as the fan-out.
class TServerEventsFanOut final : public TServerEvents {
 public:
  void Add(std::shared_ptr<TServerEvents> receiver) { receivers_.push_back(std::move(receiver)); }
  // No receiver was added: a caller may skip gathering what it would report.
  bool Empty() const { return receivers_.empty(); }

  void ServerStarted(std::string_view start_line) override {
    for (auto& r : receivers_) r->ServerStarted(start_line);
  }
  void ServerStopped() override {
    for (auto& r : receivers_) r->ServerStopped();
  }
  void RequestDone(const RequestOutcome& outcome) override {
    for (auto& r : receivers_) r->RequestDone(outcome);
  }
  void ConnectionOpened() override {
    for (auto& r : receivers_) r->ConnectionOpened();
  }
  void ConnectionClosed() override {
    for (auto& r : receivers_) r->ConnectionClosed();
  }
  void ConnectionRefused(ConnectionRefusal reason) override {
    for (auto& r : receivers_) r->ConnectionRefused(reason);
  }
  void DeviceWaiting(size_t waiting) override {
    for (auto& r : receivers_) r->DeviceWaiting(waiting);
  }
  void PartOperation(ServerPart part, bool succeeded, std::string_view problem) override {
    for (auto& r : receivers_) r->PartOperation(part, succeeded, problem);
  }
  void StoreReconnected() override {
    for (auto& r : receivers_) r->StoreReconnected();
  }
  void LogWritten(size_t bytes, bool succeeded) override {
    for (auto& r : receivers_) r->LogWritten(bytes, succeeded);
  }

 private:
  std::vector<std::shared_ptr<TServerEvents>> receivers_;
};

}  // namespace kq
