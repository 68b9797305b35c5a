// Requests per second and latency of the request listener with the member
// handler (real log file, a device that answers at once), side by side with
// a minimal asio server that only accepts, reads a line, writes the same
// 233-byte response and closes. Loopback only; every run is bounded in time
// and count.
//
//   listener_throughput [--seconds S]   (default 2 per run)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "BenchSupport.h"
#include "log/LogFile.h"
#include "member/MemberMessageHandler.h"
#include "net/RequestListener.h"

namespace kq::bench {
namespace {

// The yardstick: one network thread, nothing but accept, read a line, write
// a fixed response, shut down the sending side and close.
class MinimalServer {
 public:
  explicit MinimalServer(std::string response)
      : response_(std::move(response)), acceptor_(io_, {asio::ip::address_v4::any(), 0}) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~MinimalServer() {
    asio::post(io_, [this] { acceptor_.close(); });
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Session {
    explicit Session(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    asio::ip::tcp::socket socket;
    std::string buffer;
  };

  void Accept() {
    acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
      if (error) return;
      auto session = std::make_shared<Session>(std::move(socket));
      asio::async_read_until(session->socket, asio::dynamic_buffer(session->buffer, 16385), '\n',
                             [this, session](const asio::error_code& read_error, std::size_t) {
                               if (read_error) return;
                               asio::async_write(session->socket, asio::buffer(response_),
                                                 [session](const asio::error_code&, std::size_t) {
                                                   asio::error_code ignored;
                                                   session->socket.shutdown(
                                                       asio::socket_base::shutdown_send, ignored);
                                                   session->socket.close(ignored);
                                                 });
                             });
      Accept();
    });
  }

  const std::string response_;
  asio::io_context io_{1};
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

void Print(const char* server, const LoadResult& r) {
  std::printf("%-24s %7d %12.0f %10.0f %10.0f %9ld\n", server, r.clients, r.PerSecond(),
              r.PercentileUs(50), r.PercentileUs(99), r.failures);
}

}  // namespace
}  // namespace kq::bench

constexpr char kUsage[] =
    "Usage: listener_throughput [--seconds S]\n"
    "Requests per second and latency of the request listener with the member\n"
    "handler (real log file, a device that answers at once), side by side with a\n"
    "minimal asio server; loopback only.\n"
    "  --seconds S   seconds per run (default 2)\n"
    "  --help, --version  this text, the version\n";

int main(int argc, char** argv) {
  using namespace kq;
  using namespace kq::bench;
  if (HelpOrVersion(argc, argv, "listener_throughput", kUsage)) return 0;
  int seconds = 2;
  if (argc == 3 && std::string(argv[1]) == "--seconds") seconds = std::max(1, std::atoi(argv[2]));
  const auto duration = std::chrono::seconds(seconds);
  constexpr long kMaxRequests = 200000;

  char dir_template[] = "/tmp/kq-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  auto log = std::make_shared<TLogFile>(dir + "/bench.LOG");
  std::shared_ptr<TBaseMember> device = std::make_shared<InstantMember>();

  TRequestListener listener(
      [log, device] { return std::make_unique<TMemberMessageHandler>(log, device); });
  listener.Activate(0);
  TRequestListener unlogged(
      [device] { return std::make_unique<TMemberMessageHandler>(nullptr, device); });
  unlogged.Activate(0);

  const std::string response = OneRequest(listener.BoundPort(), kReadLine);
  if (response.size() != 233) {
    std::fprintf(stderr, "unexpected response of %zu bytes\n", response.size());
    return 1;
  }
  MinimalServer minimal(response);
  if (OneRequest(minimal.port(), kReadLine) != response) {
    std::fprintf(stderr, "the minimal server answers differently\n");
    return 1;
  }

  // Runs alternate between the servers, so that load from elsewhere on the
  // machine falls on all of them alike; the median run of each is reported.
  constexpr int kRounds = 3;
  std::printf(
      "%d s per run, %d rounds (median shown), new connection per request, "
      "233-byte response\n",
      seconds, kRounds);
  std::printf("%-24s %7s %12s %10s %10s %9s\n", "server", "clients", "requests/s", "p50 us",
              "p99 us", "failures");
  struct Server {
    const char* name;
    uint16_t port;
  };
  const Server servers[] = {{"minimal asio", minimal.port()},
                            {"listener+handler", listener.BoundPort()},
                            {"listener+handler no log", unlogged.BoundPort()}};
  for (const int clients : {1, 32}) {
    std::vector<std::vector<LoadResult>> runs(std::size(servers));
    for (int round = 0; round < kRounds; ++round) {
      for (size_t s = 0; s < std::size(servers); ++s) {
        runs[s].push_back(RunLoad(servers[s].port, clients, duration, kMaxRequests, 233));
      }
    }
    std::vector<LoadResult> median;
    for (size_t s = 0; s < std::size(servers); ++s) {
      std::sort(runs[s].begin(), runs[s].end(), [](const LoadResult& a, const LoadResult& b) {
        return a.PerSecond() < b.PerSecond();
      });
      median.push_back(runs[s][kRounds / 2]);
      Print(servers[s].name, median.back());
    }
    std::printf("ratio listener+handler / minimal, %d client(s): %.2f\n", clients,
                median[1].PerSecond() / median[0].PerSecond());
  }

  listener.Deactivate();
  unlogged.Deactivate();
  std::filesystem::remove_all(dir);
  return 0;
}
