/*
 * Serves /metrics and /healthz from a TMetrics over minimal HTTP/1.1 on a dedicated thread that
 * runs one asio io_context. Start binds and begins the accept loop. Each accepted peer is checked
 * against the connection cap and the client filter, read up to its blank line under a time limit
 * and a head-size cap, answered once and closed. Session state is touched only on the endpoint
 * thread; the client filter is the only shared state, guarded by a mutex so it can be swapped
 * while serving. Handlers hold a shared_ptr to Impl. Stop runs the shutdown on the endpoint
 * thread, waits for it and joins the thread.
 */
#include "metrics/MetricsEndpoint.h"

#include <atomic>
#include <charconv>
#include <future>
#include <map>
#include <optional>
#include <string_view>
#include <thread>

#include <asio.hpp>

#include "base/Mutex.h"
#include "metrics/Metrics.h"
#include "net/ClientFilter.h"

namespace kq {

namespace {

// The content type of the text exposition format that TMetrics::Text produces.
constexpr char kTextFormat[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kPlainText[] = "text/plain; charset=utf-8";

// Content-Length counts the body even when with_body is false, as a HEAD answer needs. A non-empty
// `extra` must end in CRLF, because the blank line follows it directly.
std::string Response(std::string_view status, std::string_view content_type,
                     const std::string& body, bool with_body, std::string_view extra = {}) {
  std::string out = "HTTP/1.1 ";
  out.append(status);
  out += "\r\nContent-Type: ";
  out.append(content_type);
  out += "\r\nContent-Length: " + std::to_string(body.size());
  out += "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  out.append(extra);
  out += "\r\n";
  if (with_body) out += body;
  return out;
}

// The answer to one request head (the bytes before the blank line).
std::string Answer(std::string_view head, const TMetrics& metrics) {
  // Only the request line is looked at and the headers are ignored. Without any CRLF the whole
  // head is taken as the line.
  const size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const size_t first = line.find(' ');
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // Two spaces and an "HTTP/" after the second are required, so "GET /metrics" with no version
  // gets a 400.
  if (second == std::string_view::npos || line.substr(second + 1).substr(0, 5) != "HTTP/") {
    return Response("400 Bad Request", kPlainText, "bad request\n", true);
  }
  const std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  // The query is dropped: "/metrics?x=1" is served as "/metrics".
  target = target.substr(0, target.find('?'));
  const bool get = method == "GET";
  const bool head_only = method == "HEAD";
  // The path is checked before the method, so "POST /other" gets 404 rather than 405. Only HEAD
  // gets the headers without the body.
  if (target != "/metrics" && target != "/healthz") {
    return Response("404 Not Found", kPlainText, "not found: try /metrics or /healthz\n",
                    !head_only);
  }
  if (!get && !head_only) {
    return Response("405 Method Not Allowed", kPlainText, "method not allowed\n", true,
                    "Allow: GET, HEAD\r\n");
  }
  // GET gets the body; HEAD gets the same headers without it.
  if (target == "/metrics") return Response("200 OK", kTextFormat, metrics.Text(), get);
  const std::string problem = metrics.HealthProblem();
  if (problem.empty()) return Response("200 OK", kPlainText, "ok\n", get);
  return Response("503 Service Unavailable", kPlainText, problem + "\n", get);
}

}  // namespace

bool ParseListenEndpoint(const std::string& text, std::string& address, uint16_t& port,
                         std::string& problem, bool allow_any_port) {
  const size_t colon = text.rfind(':');
  std::string host;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 != colon) {
      problem = "'" + text + "' is not ADDRESS:PORT ([ADDRESS]:PORT for IPv6)";
      return false;
    }
    host = text.substr(1, close - 1);
  } else {
    if (colon == std::string::npos || text.find(':') != colon) {
      problem = "'" + text + "' is not ADDRESS:PORT ([ADDRESS]:PORT for IPv6)";
      return false;
    }
    host = text.substr(0, colon);
  }
  const std::optional<asio::ip::address> parsed = ParseAddressLiteral(host);
  if (!parsed || (text.front() == '[') != parsed->is_v6()) {
    problem = "'" + host + "' in '" + text + "' is not an IP address";
    return false;
  }
  const std::string_view digits = std::string_view(text).substr(colon + 1);
  unsigned value = 0;
  // Only unsigned digits count. "80a" fails the end check, "65536" fails the range, and 0 passes
  // only with allow_any_port.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      value > 65535 || (value == 0 && !allow_any_port)) {
    problem = "'" + std::string(digits) + "' in '" + text + "' is not a port (" +
              (allow_any_port ? "0" : "1") + "..65535)";
    return false;
  }
  address = host;
  port = static_cast<uint16_t>(value);
  return true;
}

class TMetricsEndpoint::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(std::shared_ptr<const TMetrics> metrics, Options options)
      : metrics_(std::move(metrics)),
        options_(std::move(options)),
        filter_(options_.client_filter) {}

  void Start() {
    // A second Start while the thread runs does nothing.
    if (thread_.joinable()) return;
    {
      MutexLock lock(&mutex_);
      if (filter_ && !filter_->Problem().empty()) throw MetricsEndpointError(filter_->Problem());
    }
    const std::optional<asio::ip::address> address = ParseAddressLiteral(options_.address);
    if (!address) {
      throw MetricsEndpointError("'" + options_.address + "' is not an IP address");
    }
    const asio::ip::tcp::endpoint endpoint(*address, options_.port);
    asio::error_code error;
    // Each step runs only when the ones before it raised no error.
    acceptor_.open(endpoint.protocol(), error);
#ifndef _WIN32
    // As the request listener: a restart is not kept out by its own
    // connections lingering in TIME_WAIT (Windows binds such a port anyway).
    if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
#endif
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    // The acceptor is closed so that a later Start can open it again.
    if (error) {
      asio::error_code ignored;
      acceptor_.close(ignored);
      throw MetricsEndpointError("cannot listen on " + Shown(endpoint) + ": " + error.message());
    }
    // Reads back the port actually bound, which differs from the option when it was 0.
    bound_port_.store(acceptor_.local_endpoint(error).port());
    // The work guard keeps io_.run from returning until Stop drops it.
    work_.emplace(io_.get_executor());
    Accept();
    // The thread holds a reference to Impl until run returns.
    thread_ = std::thread([self = shared_from_this()] {
      for (;;) {
        try {
          self->io_.run();
          return;
        } catch (...) {
          // One connection's failure (out of memory) must not end the rest.
        }
      }
    });
  }

  // The acceptor and the sessions are closed on the endpoint thread, their only user. The wait
  // keeps `closed` alive until the handler sets it. Pending handlers then end, and once the guard
  // is dropped, run returns.
  void Stop() {
    if (!thread_.joinable()) return;
    std::promise<void> closed;
    asio::post(io_, [this, &closed] {
      asio::error_code ignored;
      acceptor_.close(ignored);
      for (auto& [socket, timer] : sessions_) {
        socket->close(ignored);
        timer->cancel();
      }
      closed.set_value();
    });
    closed.get_future().wait();
    work_.reset();
    thread_.join();
    // Lets a later Start run the io_context again.
    io_.restart();
    bound_port_.store(0);
  }

  uint16_t BoundPort() const { return bound_port_.load(); }

  // A filter with a problem is refused before the lock is taken, and the old filter stays. A new
  // filter applies to connections accepted after the swap.
  void SetClientFilter(std::shared_ptr<const TClientFilter> filter) EXCLUDES(mutex_) {
    if (filter && !filter->Problem().empty()) throw MetricsEndpointError(filter->Problem());
    MutexLock lock(&mutex_);
    filter_ = std::move(filter);
  }

 private:
  using Socket = std::shared_ptr<asio::ip::tcp::socket>;
  using Timer = std::shared_ptr<asio::steady_timer>;

  static std::string Shown(const asio::ip::tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    const std::string port = std::to_string(endpoint.port());
    return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
  }

  bool Allowed(const asio::ip::address& peer) EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    return !filter_ || filter_->Allows(peer);
  }

  // Endpoint thread: the next peer.
  void Accept() {
    // Re-arms after every peer. An accept error other than an abort skips only that peer; Stop's
    // close ends the loop.
    acceptor_.async_accept(
        [self = shared_from_this()](const asio::error_code& error, asio::ip::tcp::socket peer) {
          if (error == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
          if (!error) self->Serve(std::move(peer));
          self->Accept();
        });
  }

  // Endpoint thread: reads the request head under the time limit, answers,
  // closes.
  void Serve(asio::ip::tcp::socket peer) {
    asio::error_code error;
    const asio::ip::tcp::endpoint remote = peer.remote_endpoint(error);
    // A peer whose address cannot be read, one beyond kMaxConnections, or one the filter refuses
    // is closed without any answer.
    if (error || sessions_.size() >= kMaxConnections || !Allowed(remote.address())) {
      peer.close(error);
      return;
    }
    auto socket = std::make_shared<asio::ip::tcp::socket>(std::move(peer));
    auto timer = std::make_shared<asio::steady_timer>(io_);
    sessions_.emplace(socket, timer);
    // The time limit covers the whole session. Closing the socket makes the pending read or write
    // fail, and that path reaches End.
    timer->expires_after(options_.time_limit);
    timer->async_wait([socket](const asio::error_code& timer_error) {
      if (timer_error) return;  // cancelled: the session ended
      asio::error_code ignored;
      socket->close(ignored);
    });
    auto buffer = std::make_shared<std::string>();
    // A head that does not fit kMaxHeadBytes ends the read with not_found, and the peer gets a
    // 431.
    asio::async_read_until(
        *socket, asio::dynamic_buffer(*buffer, kMaxHeadBytes), "\r\n\r\n",
        [self = shared_from_this(), socket, timer, buffer](const asio::error_code& read_error,
                                                           size_t length) {
          if (read_error == asio::error::not_found) {
            self->Reply(socket, timer,
                        Response("431 Request Header Fields Too Large", kPlainText,
                                 "request head too large\n", true));
            return;
          }
          if (read_error) {
            self->End(socket, timer);
            return;
          }
          // `length` includes the blank line; Answer reads only the first line.
          self->Reply(socket, timer,
                      Answer(std::string_view(*buffer).substr(0, length), *self->metrics_));
        });
  }

  // The handler keeps the answer's bytes alive until the write ends. Write errors are ignored
  // because End follows either way.
  void Reply(const Socket& socket, const Timer& timer, std::string answer) {
    auto bytes = std::make_shared<std::string>(std::move(answer));
    asio::async_write(
        *socket, asio::buffer(*bytes),
        [self = shared_from_this(), socket, timer, bytes](const asio::error_code&, size_t) {
          asio::error_code ignored;
          socket->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
          self->End(socket, timer);
        });
  }

  // Erasing the entry frees the session; the pending handlers keep their own shared_ptrs to the
  // socket and timer.
  void End(const Socket& socket, const Timer& timer) {
    asio::error_code ignored;
    socket->close(ignored);
    timer->cancel();
    sessions_.erase(socket);
  }

  const std::shared_ptr<const TMetrics> metrics_;
  const Options options_;
  // The concurrency hint 1 matches the single thread that runs the context.
  asio::io_context io_{1};
  asio::ip::tcp::acceptor acceptor_{io_};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;  // Start and Stop only
  std::atomic<uint16_t> bound_port_{0};
  // Endpoint thread only: the connections being served and their timers.
  std::map<Socket, Timer> sessions_;

  Mutex mutex_;
  std::shared_ptr<const TClientFilter> filter_ GUARDED_BY(mutex_);
};

// make_shared lets Impl call shared_from_this in its handlers.
TMetricsEndpoint::TMetricsEndpoint(std::shared_ptr<const TMetrics> metrics, Options options)
    : impl_(std::make_shared<Impl>(std::move(metrics), std::move(options))) {}

// Stops first, so the thread is joined before the endpoint goes.
TMetricsEndpoint::~TMetricsEndpoint() { Stop(); }

void TMetricsEndpoint::Start() { impl_->Start(); }
void TMetricsEndpoint::Stop() { impl_->Stop(); }
uint16_t TMetricsEndpoint::BoundPort() const { return impl_->BoundPort(); }
void TMetricsEndpoint::SetClientFilter(std::shared_ptr<const TClientFilter> filter) {
  impl_->SetClientFilter(std::move(filter));
}

}  // namespace kq
