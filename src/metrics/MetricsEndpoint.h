// The metrics endpoint: a small HTTP/1.1 server on its own address, apart
// from the request port, for Prometheus and for health checks.
//
//   GET /metrics  200, the metrics in the text exposition format 0.0.4
//   GET /healthz  200 "ok\n" while the desk is healthy, else 503 and one
//                 line naming what is wrong (TMetrics::HealthProblem)
//   HEAD          as GET, without the body
//   other paths   404; other methods 405; a request head that is not
//                 HTTP 400; one longer than kMaxHeadBytes 431
//
// One request per connection, answered with "Connection: close". A peer
// has kTimeLimit to send its request head and take the answer, then is
// closed; at most kMaxConnections are served at once (more are closed as
// soon as accepted), so no peer can hold the endpoint up for the others. A
// client filter keeps other peers out: they are closed at once, unread.
//
// Threads: one thread of its own runs every connection. Start and Stop are
// called from one thread; SetClientFilter and BoundPort from any.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace kq {

class TClientFilter;
class TMetrics;

// The endpoint cannot listen where it was told (the message says why).
class MetricsEndpointError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMetricsEndpoint {
 public:
  static constexpr size_t kMaxHeadBytes = 8192;
  static constexpr std::chrono::milliseconds kTimeLimit{10000};
  static constexpr size_t kMaxConnections = 64;

  struct Options {
    std::string address = "127.0.0.1";  // an address literal
    uint16_t port = 0;                  // 0: any free port (BoundPort)
    // The peers served; null or empty: everyone.
    std::shared_ptr<const TClientFilter> client_filter;
    std::chrono::milliseconds time_limit = kTimeLimit;
  };

  // `metrics` must not be null.
  TMetricsEndpoint(std::shared_ptr<const TMetrics> metrics, Options options);
  ~TMetricsEndpoint();  // Stop

  TMetricsEndpoint(const TMetricsEndpoint&) = delete;
  TMetricsEndpoint& operator=(const TMetricsEndpoint&) = delete;

  // Listens and starts serving. Throws MetricsEndpointError when the address
  // is not a literal, the client filter's list was not understood, or the
  // port cannot be bound; the endpoint then serves nothing.
  void Start();
  // Closes the listening socket and every connection and ends the thread.
  // Does nothing when not started.
  void Stop();

  // The port bound (useful with port 0); 0 when not serving.
  uint16_t BoundPort() const;

  // Replaces the peers served, from the next connection on (a reload of the
  // settings). A filter whose list was not understood is refused: throws
  // MetricsEndpointError with its problem and keeps the filter in use.
  void SetClientFilter(std::shared_ptr<const TClientFilter> filter);

 private:
  class Impl;
  const std::shared_ptr<Impl> impl_;
};

// "ADDRESS:PORT" or "[IPV6]:PORT" as an address literal and a port 1..65535
// (0 too when `allow_any_port`): false, with `problem` saying why, for
// anything else.
bool ParseListenEndpoint(const std::string& text, std::string& address, uint16_t& port,
                         std::string& problem, bool allow_any_port = true);

}  // namespace kq
