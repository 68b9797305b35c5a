// The cost of one request in the product, side by side in one run with a
// minimal epoll server: `kqinterface --headless --reader sim` reading an
// alliance card (channel 11) from a simulated card file, with its real daily
// log, against a one-thread epoll server that only accepts, reads a line,
// writes the same answer and closes, with the same pending-connection queue
// of 15. Both run as processes of their own; each request uses a new
// connection. Loopback only; every run is bounded in time and count. Each
// run also reports the connections the system dropped because a server's
// pending-connection queue was full (each costs its client a one-second SYN
// retry).
//
//   request_cost [--seconds S] [--rounds R]   (default 2 s per run, 3 rounds)
//   request_cost --profile S                  (only the product: prints its
//                                              pid, waits 2 s for a profiler
//                                              to attach, then 32 clients
//                                              for S s)
//   request_cost --burst N                    (only accepting: N connections
//                                              opened one after another and
//                                              held, on each server)
//   --metrics 1 with any of them: the product serves its metrics endpoint
//   too (--metrics-listen 127.0.0.1:0), to compare the cost of the metrics
//   with a run without.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"

namespace kq::bench {
namespace {

namespace fs = std::filesystem;

const std::string kAllianceWrite =
    "<Req type=\"WriteMemberCard\"><V>0</V><V>88776655</V><V/><V/><V/><V>11</V></Req>\n";
const std::string kAllianceRead = "<Req type=\"ReadMemberCard\"><V>0</V><V>1</V><V>11</V></Req>\n";

// The yardstick: one thread, a level-triggered epoll loop, non-blocking
// sockets. Each connection is read until its LF, answered with `answer` in
// one send, and closed.
[[noreturn]] void ServeMinimal(uint16_t port, const std::string& answer) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 15) != 0) {
    std::perror("minimal server");
    std::_Exit(1);
  }
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);
  std::vector<std::string> lines(1024);  // by descriptor
  epoll_event ready[64];
  for (;;) {
    const int count = epoll_wait(epoll, ready, 64, -1);
    for (int i = 0; i < count; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == listener) {
        for (;;) {
          const int peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (peer < 0) break;
          if (static_cast<size_t>(peer) >= lines.size()) lines.resize(peer + 1);
          lines[peer].clear();
          epoll_event peer_event{};
          peer_event.events = EPOLLIN;
          peer_event.data.fd = peer;
          epoll_ctl(epoll, EPOLL_CTL_ADD, peer, &peer_event);
        }
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EAGAIN) continue;
      bool done = n <= 0;
      if (n > 0) {
        lines[fd].append(buffer, static_cast<size_t>(n));
        done = lines[fd].find('\n') != std::string::npos;
        if (done) send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      if (done) close(fd);  // also leaves the epoll set
    }
  }
}

struct Product {
  pid_t pid = -1;
  uint16_t port = 0;
  std::string dir;
};

// Starts kqinterface on a fresh data directory with a blank card file and
// makes the card an alliance card. pid -1 on failure (reported).
Product StartProduct(bool metrics) {
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  Product product;
  char dir_template[] = "/tmp/kq-cost-XXXXXX";
  product.dir = mkdtemp(dir_template);
  const std::string card = product.dir + "/card.mfd";
  const pid_t maker = Spawn({(build / "kqcard").string(), "new", card});
  int status = 0;
  if (maker < 0 || waitpid(maker, &status, 0) != maker || status != 0) {
    std::fprintf(stderr, "kqcard new failed\n");
    return product;
  }
  product.port = FreePort();
  std::ofstream(product.dir + "/Option.ini")
      << "[SysOption]\r\nMemberPortNo=" << product.port << "\r\n"
      << kNoClientLimits << "[MemberOption]\r\nCardTypeName=Mifare1\r\n";
  std::vector<std::string> args{(build / "kqinterface").string(),
                                "--headless",
                                "--data-dir",
                                product.dir,
                                "--reader",
                                "sim",
                                "--sim-card",
                                card};
  if (metrics) args.insert(args.end(), {"--metrics-listen", "127.0.0.1:0"});
  product.pid = Spawn(args, product.dir + "/kqinterface.out");
  if (product.pid < 0 || !WaitUntilListening(product.port, product.pid)) {
    std::fprintf(stderr, "kqinterface did not start\n");
    product.pid = -1;
    return product;
  }
  if (OneRequest(product.port, kAllianceWrite).find("<ResultCode>200<") == std::string::npos) {
    std::fprintf(stderr, "the alliance card could not be written\n");
  }
  return product;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// One run and the connections dropped meanwhile for a full queue.
struct Run {
  LoadResult load;
  long dropped = 0;
};

Run Measure(uint16_t port, int clients, int seconds, const std::string& answer) {
  const long before = ListenOverflows();
  Run run;
  run.load =
      RunLoad(port, clients, std::chrono::seconds(seconds), 4000000, answer.size(), kAllianceRead);
  run.dropped = ListenOverflows() - before;
  return run;
}

// `count` connections opened one after another from one thread and held
// until all are open: how long that took, and how many had to send their SYN
// again because the server's pending-connection queue was full (each costs
// its client a second or more).
struct Burst {
  double seconds = 0;
  long retried = 0;
  long failed = 0;
};
Burst OpenBurst(uint16_t port, long count) {
  std::vector<int> open;
  open.reserve(static_cast<size_t>(count));
  Burst burst;
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) {
      ++burst.failed;
      continue;
    }
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_total_retrans > 0) {
      ++burst.retried;
    }
    open.push_back(fd);
  }
  burst.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const int fd : open) close(fd);
  return burst;
}

void Print(const char* server, const Run& run) {
  const LoadResult& r = run.load;
  std::printf("%-30s %7d %12.0f %10.0f %10.0f %9ld %8ld\n", server, r.clients, r.PerSecond(),
              r.PercentileUs(50), r.PercentileUs(99), r.failures, run.dropped);
}

}  // namespace
}  // namespace kq::bench

constexpr char kUsage[] =
    "Usage: request_cost [--seconds S] [--rounds R]\n"
    "       request_cost --profile S\n"
    "       request_cost --burst N\n"
    "The cost of one request: kqinterface --headless --reader sim reading an\n"
    "alliance card, side by side with a minimal epoll server, each request on a\n"
    "new connection, 1 and 32 clients; loopback only.\n"
    "  --seconds S   seconds per run (default 2)\n"
    "  --rounds R    interleaved rounds (default 3)\n"
    "  --profile S   only the product: prints its pid, waits 2 s for a profiler\n"
    "                to attach, then 32 clients for S seconds\n"
    "  --metrics 1   the product serves its metrics endpoint too\n"
    "  --burst N     only accepting: N connections opened one after another and\n"
    "                held, on each server; the time and the SYNs sent again\n"
    "  --help, --version  this text, the version\n";

int main(int argc, char** argv) {
  using namespace kq::bench;
  if (HelpOrVersion(argc, argv, "request_cost", kUsage)) return 0;
  if (argc == 4 && std::string(argv[1]) == "--minimal") {  // the yardstick's own process
    std::ifstream answer_file(std::string(argv[2]) + ".answer", std::ios::binary);
    const std::string answer((std::istreambuf_iterator<char>(answer_file)), {});
    ServeMinimal(static_cast<uint16_t>(std::atoi(argv[3])), answer);
  }
  int seconds = 2;
  int rounds = 3;
  int profile = 0;
  long burst = 0;
  bool metrics = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--seconds") {
      seconds = std::max(1, value);
    } else if (option == "--rounds") {
      rounds = std::max(1, value);
    } else if (option == "--profile") {
      profile = std::max(1, value);
    } else if (option == "--burst") {
      burst = std::max(1, value);
    } else if (option == "--metrics") {
      metrics = value != 0;
    } else {
      std::fprintf(stderr,
                   "usage: request_cost [--seconds S] [--rounds R] | --profile S | --burst N\n");
      return 2;
    }
  }

  // The client holds every connection of a burst, and so does the minimal
  // server, which inherits the limit: both need as many descriptors.
  if (burst > 0) RaiseFileLimit();
  const Product product = StartProduct(metrics);
  if (product.pid < 0) return 1;
  const std::string answer = OneRequest(product.port, kAllianceRead);
  if (answer.find("<CardNo>88776655</CardNo>") == std::string::npos || answer.back() != '\0') {
    std::fprintf(stderr, "unexpected answer: %s\n", answer.c_str());
    Stop(product.pid);
    return 1;
  }
  if (profile > 0) {
    std::printf("kqinterface pid %d\n", product.pid);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Run run = Measure(product.port, 32, profile, answer);
    Print("kqinterface, alliance read", run);
    Stop(product.pid);
    return run.load.failures > 0 ? 1 : 0;
  }

  const std::string answer_path = product.dir + "/minimal";
  std::ofstream(answer_path + ".answer", std::ios::binary) << answer;
  const uint16_t minimal_port = FreePort();
  const pid_t minimal = Spawn({fs::read_symlink("/proc/self/exe").string(), "--minimal",
                               answer_path, std::to_string(minimal_port)});
  if (minimal < 0 || !WaitUntilListening(minimal_port, minimal) ||
      OneRequest(minimal_port, kAllianceRead) != answer) {
    std::fprintf(stderr, "the minimal server did not start or answers differently\n");
    Stop(minimal);
    Stop(product.pid);
    return 1;
  }

  if (burst > 0) {
    std::printf("%ld connections opened one after another and held\n", burst);
    std::printf("%-30s %9s %9s %8s\n", "server", "seconds", "retried", "failed");
    for (const auto& [name, port] :
         {std::pair<const char*, uint16_t>{"minimal epoll", minimal_port},
          {"kqinterface", product.port}}) {
      const Burst result = OpenBurst(port, burst);
      std::printf("%-30s %9.2f %9ld %8ld\n", name, result.seconds, result.retried, result.failed);
    }
    Stop(minimal);
    Stop(product.pid);
    std::error_code ignored;
    fs::remove_all(product.dir, ignored);
    return 0;
  }

  std::printf(
      "%d s per run, %d rounds (median run shown), a new connection per request, "
      "%zu-byte answer\n",
      seconds, rounds, answer.size());
  std::printf("%-30s %7s %12s %10s %10s %9s %8s\n", "server", "clients", "requests/s", "p50 us",
              "p99 us", "failures", "dropped");
  struct Server {
    const char* name;
    uint16_t port;
  };
  const Server servers[] = {{"minimal epoll", minimal_port},
                            {"kqinterface, alliance read", product.port}};
  int failed = 0;
  for (const int clients : {1, 32}) {
    std::vector<std::vector<Run>> runs(std::size(servers));
    // Runs alternate between the servers, so that load from elsewhere on the
    // machine falls on both alike.
    for (int round = 0; round < rounds; ++round) {
      for (size_t s = 0; s < std::size(servers); ++s) {
        runs[s].push_back(Measure(servers[s].port, clients, seconds, answer));
      }
    }
    std::vector<Run> median;
    for (size_t s = 0; s < std::size(servers); ++s) {
      std::sort(runs[s].begin(), runs[s].end(),
                [](const Run& a, const Run& b) { return a.load.PerSecond() < b.load.PerSecond(); });
      median.push_back(runs[s][runs[s].size() / 2]);
      Print(servers[s].name, median.back());
      if (median.back().load.failures > 0) failed = 1;
    }
    std::printf("  ratio kqinterface / minimal at %d clients: %.2f\n", clients,
                median[1].load.PerSecond() / median[0].load.PerSecond());
  }
  Stop(minimal);
  Stop(product.pid);
  std::error_code ignored;
  fs::remove_all(product.dir, ignored);
  return failed;
}
