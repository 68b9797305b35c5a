// Holds 10,000 idle connections (connected, sending nothing) against a server
// process and reports its resident memory, and the latency of requests on
// other connections meanwhile. Loopback only; bounded in count and time.
//
//   idle_connections [--server kqinterface|builtin] [--idle N]
//
// kqinterface (the default when it is built beside the bench directory) runs
// headless with the simulated reader and no card, so every read is answered
// "500" after the real card sequence. builtin runs this program again as a
// small server: the request listener with the member handler and a device
// that answers at once.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "BenchSupport.h"
#include "log/LogFile.h"
#include "member/MemberMessageHandler.h"
#include "net/RequestListener.h"

namespace kq::bench {
namespace {

namespace fs = std::filesystem;

// The builtin server: serves until SIGTERM or SIGINT.
int Serve(uint16_t port, const std::string& dir) {
  RaiseFileLimit();  // as kqinterface does
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  auto log = std::make_shared<TLogFile>(dir + "/builtin.LOG");
  std::shared_ptr<TBaseMember> device = std::make_shared<InstantMember>();
  TRequestListener listener(
      [log, device] { return std::make_unique<TMemberMessageHandler>(log, device); });
  listener.Activate(port);
  int received = 0;
  sigwait(&stop, &received);
  listener.Deactivate();
  return 0;
}

void PrintLatency(const char* what, const LoadResult& r) {
  std::printf("%-34s %7ld requests %9.0f/s  p50 %6.0f us  p99 %6.0f us  failures %ld\n", what,
              r.requests, r.PerSecond(), r.PercentileUs(50), r.PercentileUs(99), r.failures);
}

}  // namespace
}  // namespace kq::bench

constexpr char kUsage[] =
    "Usage: idle_connections [--server kqinterface|builtin] [--idle N]\n"
    "Holds N idle connections against a server process and reports its resident\n"
    "memory and the latency of requests on other connections meanwhile;\n"
    "loopback only.\n"
    "  --server kqinterface  kqinterface --headless --reader sim (the default\n"
    "                        when it is built beside the bench directory)\n"
    "  --server builtin      this program as a small server: the request\n"
    "                        listener with a device that answers at once\n"
    "  --idle N      idle connections (default 10000, at most 100000)\n"
    "  --help, --version  this text, the version\n";

int main(int argc, char** argv) {
  using namespace kq::bench;
  namespace fs = std::filesystem;
  if (HelpOrVersion(argc, argv, "idle_connections", kUsage)) return 0;
  if (argc == 4 && std::string(argv[1]) == "--serve") {
    return Serve(static_cast<uint16_t>(std::atoi(argv[2])), argv[3]);
  }

  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path kqinterface = self.parent_path().parent_path() / "kqinterface";
  std::string server = fs::exists(kqinterface) ? "kqinterface" : "builtin";
  int idle_count = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--server") {
      server = argv[i + 1];
    } else if (option == "--idle") {
      idle_count = std::max(0, std::min(100000, std::atoi(argv[i + 1])));
    } else {
      std::fprintf(stderr, "usage: idle_connections [--server kqinterface|builtin] [--idle N]\n");
      return 2;
    }
  }
  // The server starts with the usual soft limit and raises its own; this
  // program raises its limit after starting it.
  const long files = RaiseFileLimit();
  if (files < idle_count + 200) {
    std::fprintf(stderr, "open-file limit %ld is too low for %d connections\n", files, idle_count);
    return 1;
  }
  SetSoftFileLimit(kUsualFileLimit);

  char dir_template[] = "/tmp/kq-idle-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const uint16_t port = FreePort();
  std::vector<std::string> command;
  size_t expected_size = 0;
  if (server == "kqinterface") {
    std::ofstream(dir + "/Option.ini")
        << "[SysOption]\r\nMemberPortNo=" << port << "\r\n"
        << kNoClientLimits << "[MemberOption]\r\nCardTypeName=Mifare1\r\n";
    command = {kqinterface.string(), "--headless", "--data-dir", dir,
               "--reader",           "sim",        "--sim-card", dir + "/none.mfd"};
  } else if (server == "builtin") {
    command = {self.string(), "--serve", std::to_string(port), dir};
  } else {
    std::fprintf(stderr, "unknown server %s\n", server.c_str());
    return 2;
  }
  const pid_t pid = Spawn(command);
  RaiseFileLimit();
  if (pid < 0 || !WaitUntilListening(port, pid)) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  const std::string first = OneRequest(port, kReadLine);
  expected_size = first.size();
  std::printf("server: %s (pid %d), response %zu bytes: %.60s...\n", server.c_str(), pid,
              expected_size, first.c_str());

  // The idle connections are opened first, before the short requests leave
  // many closed connections in TIME_WAIT on the server's port.
  RunLoad(port, 1, std::chrono::seconds(1), 200, expected_size);  // warm-up
  const long rss_before = ProcStatusKb(pid, "VmRSS");

  // One thread, pausing now and then: a connect completes before the server
  // accepts it, so an unpaced client outruns the network thread on a busy
  // machine and overflows the 15-entry accept queue (each drop costs the
  // client a one-second SYN retry).
  constexpr int kOpeners = 1;
  const long overflows_before = ListenOverflows();
  std::vector<std::vector<int>> opened(kOpeners);
  const auto open_start = Clock::now();
  {
    std::vector<std::thread> openers;
    for (int t = 0; t < kOpeners; ++t) {
      openers.emplace_back([&, t] {
        for (int i = t; i < idle_count; i += kOpeners) {
          const int fd = ConnectLoopback(port);
          if (fd < 0) break;
          opened[t].push_back(fd);
          if (opened[t].size() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }
    for (auto& opener : openers) opener.join();
  }
  std::vector<int> idle;
  for (const auto& some : opened) idle.insert(idle.end(), some.begin(), some.end());
  const double open_seconds = std::chrono::duration<double>(Clock::now() - open_start).count();
  const long overflows = ListenOverflows() - overflows_before;
  // Connections are accepted in order: once a later one is answered, every
  // idle one has been accepted.
  OneRequest(port, kReadLine);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long rss_idle = ProcStatusKb(pid, "VmRSS");
  const LoadResult busy = RunLoad(port, 4, std::chrono::seconds(3), 20000, expected_size);
  const long rss_after = ProcStatusKb(pid, "VmRSS");
  const long hwm = ProcStatusKb(pid, "VmHWM");

  // None of the idle connections was answered or closed.
  std::vector<pollfd> polls;
  for (const int fd : idle) polls.push_back({fd, POLLIN, 0});
  const int touched = poll(polls.data(), polls.size(), 0);
  for (const int fd : idle) close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const LoadResult quiet = RunLoad(port, 4, std::chrono::seconds(3), 20000, expected_size);

  std::printf(
      "idle connections held: %zu of %d (opened in %.1f s, accept-queue overflows %ld), "
      "answered or closed: %d\n",
      idle.size(), idle_count, open_seconds, overflows, touched);
  std::printf(
      "server VmRSS: %.1f MB before, %.1f MB with the idle connections, %.1f MB after "
      "the load; peak (VmHWM) %.1f MB\n",
      rss_before / 1024.0, rss_idle / 1024.0, rss_after / 1024.0, hwm / 1024.0);
  if (!idle.empty()) {
    std::printf("per idle connection: %.2f kB\n",
                static_cast<double>(rss_idle - rss_before) / idle.size());
  }
  PrintLatency("4 clients, with idle connections:", busy);
  PrintLatency("4 clients, after they closed:", quiet);

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::printf("server exit code: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
