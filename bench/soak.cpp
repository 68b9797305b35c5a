// Load and soak of one kqinterface process: holds 10,000 idle connections
// while a few clients send read requests, each on a new connection, and one
// more floods other connections with bad input (oversize lines, malformed XML,
// binary garbage, lines cut off by a close or a reset), for a fixed time.
// Then the idle connections close and the server's threads and descriptors
// must come back to where they started. Loopback only; bounded in count and
// time.
//
//   soak [--seconds N] [--idle N]
//
// The server runs headless in member mode with the simulated reader, in a
// temporary data directory, on a blank card that the first request turns
// into an alliance card with the number 8001, so reads answer "200". It
// starts with the usual soft open-file limit of 1024 and raises it itself.
//
// Exit code 0 when everything held; 1 for a fault: a read unanswered or
// answered wrongly, a bad line answered or left open, an idle connection
// closed, more threads or descriptors after the run than before, a server
// that does not start or does not stop in order; also when the hard
// open-file limit is too low for the idle connections. 2 for a bad command
// line.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>

#include "BenchSupport.h"
#include "SoakSupport.h"
#include "net/Connection.h"
#include "reader/MifareCardFile.h"

namespace kq::bench {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kRequestClients = 3;
// Descriptors the benchmark needs besides the idle connections.
constexpr long kDescriptorMargin = 500;
// Longest request line the server takes.
constexpr size_t kMaxLine = TRequestConnection::kMaxLineLength;

const std::string kCardNo = "8001";
// Writes kCardNo to the alliance sector (channel 11) of the blank card.
const std::string kWriteLine =
    "<Req type=\"WriteMemberCard\"><V>0</V><V>" + kCardNo + "</V><V/><V/><V/><V>11</V></Req>\n";

// Whether some socket listens on `port` (IPv4), read from /proc/net/tcp, so
// that the server is found ready without a connection to it.
bool Listening(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = local.find(':');
    if (state == "0A" && colon != std::string::npos &&
        std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
      return true;
    }
  }
  return false;
}

// The soft "Max open files" of a process; -1 when unknown.
long ProcessFileLimit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) == 0) return std::atol(line.c_str() + 14);
  }
  return -1;
}

// Counts of the well-formed requests of one client.
struct GoodCounts {
  long sent = 0;
  long answered = 0;    // the expected reply in full
  long wrong = 0;       // some other reply
  long unanswered = 0;  // no reply, or no zero byte at its end before the close or timeout
  long not_connected = 0;
  std::vector<double> latencies_us;

  void Add(const Exchange& exchange, const std::string& expected, double latency_us) {
    if (!exchange.connected) {
      ++not_connected;
      return;
    }
    ++sent;
    latencies_us.push_back(latency_us);
    if (exchange.sent && exchange.closed && exchange.reply == expected) {
      ++answered;
    } else if (exchange.reply.empty() || exchange.reply.back() != '\0') {
      ++unanswered;
    } else {
      ++wrong;
    }
  }
  void Merge(const GoodCounts& other) {
    sent += other.sent;
    answered += other.answered;
    wrong += other.wrong;
    unanswered += other.unanswered;
    not_connected += other.not_connected;
    latencies_us.insert(latencies_us.end(), other.latencies_us.begin(), other.latencies_us.end());
  }
  bool Clean() const { return answered == sent && not_connected == 0 && sent > 0; }
};

struct BadCounts {
  long sent[kBadKinds] = {};
  long answered = 0;   // some reply came: the server answers none of these
  long left_open = 0;  // the server neither answered nor closed in time
  long not_connected = 0;
  GoodCounts longest;  // the longest well-formed line, which is answered

  long Total() const {
    long total = 0;
    for (const long count : sent) total += count;
    return total;
  }
};

// Floods the server with bad input until `deadline`, every kind in turn, with
// now and then a read request of exactly the longest line the server takes.
BadCounts FloodBadInput(uint16_t port, Clock::time_point deadline, const std::string& expected) {
  BadCounts counts;
  const std::vector<std::string> malformed = MalformedLines();
  std::mt19937 random(20240611);
  // One byte too long, then LF; and a line far too long with no LF at all.
  const std::string one_too_long = std::string(kMaxLine + 1, 'A') + "\n";
  const std::string far_too_long = std::string(4 * kMaxLine, '<');
  // A read request padded with blanks after the element to the longest line.
  std::string longest = kReadLine.substr(0, kReadLine.size() - 1);
  longest.resize(kMaxLine, ' ');
  longest += "\n";

  const auto check = [&](BadKind kind, const Exchange& exchange) {
    if (!exchange.connected) {
      ++counts.not_connected;
      return;
    }
    ++counts.sent[kind];
    if (!exchange.reply.empty()) {
      ++counts.answered;
    } else if (!exchange.closed) {
      ++counts.left_open;
    }
  };
  for (long round = 0; Clock::now() < deadline; ++round) {
    const auto kind = static_cast<BadKind>(round % kBadKinds);
    switch (kind) {
      case kOversize:
        check(kind, Send(port, round % 2 == 0 ? one_too_long : far_too_long));
        break;
      case kMalformed:
        check(kind,
              Send(port, malformed[static_cast<size_t>(round / kBadKinds) % malformed.size()]));
        break;
      case kBinary: {
        std::string garbage(1 + random() % 2048, '\0');
        for (char& byte : garbage) {
          byte = static_cast<char>(random() % 256);
          if (byte == '\n') byte = '\0';
        }
        check(kind, Send(port, garbage + "\n"));
        break;
      }
      case kClosedMidLine: {
        // The server sees the end of the stream before the LF and closes.
        const size_t cut = 1 + random() % (kReadLine.size() - 2);
        check(kind, Send(port, std::string_view(kReadLine).substr(0, cut), true));
        break;
      }
      case kResetMidLine: {
        const size_t cut = 1 + random() % (kReadLine.size() - 2);
        if (SendAndReset(port, std::string_view(kReadLine).substr(0, cut))) {
          ++counts.sent[kind];
        } else {
          ++counts.not_connected;
        }
        break;
      }
      case kBadKinds:
        break;
    }
    if (round % (10 * kBadKinds) == 0) {
      const auto begin = Clock::now();
      const Exchange exchange = Send(port, longest);
      counts.longest.Add(exchange, expected,
                         std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
  }
  return counts;
}

GoodCounts SendRequests(uint16_t port, Clock::time_point deadline, const std::string& expected) {
  GoodCounts counts;
  while (Clock::now() < deadline) {
    const auto begin = Clock::now();
    const Exchange exchange = Send(port, kReadLine);
    counts.Add(exchange, expected,
               std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
  return counts;
}

int UsageError(const char* message) {
  std::fprintf(stderr, "soak: %s\nusage: soak [--seconds N] [--idle N]\n", message);
  return 2;
}

}  // namespace
}  // namespace kq::bench

constexpr char kUsage[] =
    "Usage: soak [--seconds N] [--idle N]\n"
    "Load and soak of one kqinterface process: idle connections held while\n"
    "three clients read an alliance card and a fourth floods other connections\n"
    "with bad input; then threads and descriptors must come back to where they\n"
    "started. Loopback only.\n"
    "  --seconds N   how long the load runs (default 60, 1 to 3600)\n"
    "  --idle N      idle connections (default 10000, 0 to 100000)\n"
    "  --help, --version  this text, the version\n"
    "Exit code 0 when everything held, 1 for a fault, 2 for a bad command line.\n";

int main(int argc, char** argv) {
  using namespace kq::bench;
  namespace fs = std::filesystem;
  if (HelpOrVersion(argc, argv, "soak", kUsage)) return 0;
  const auto run_start = Clock::now();
  int duration_s = 60;
  int idle_count = 10000;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return UsageError(("missing value for " + option).c_str());
    const int value = std::atoi(argv[i + 1]);
    if (option == "--seconds" && value >= 1 && value <= 3600) {
      duration_s = value;
    } else if (option == "--idle" && value >= 0 && value <= 100000) {
      idle_count = value;
    } else {
      return UsageError(("bad option " + option + " " + argv[i + 1]).c_str());
    }
  }

  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path kqinterface = self.parent_path().parent_path() / "kqinterface";
  if (!fs::exists(kqinterface)) {
    std::fprintf(stderr, "soak: %s is not built\n", kqinterface.c_str());
    return 1;
  }

  // The server gets the usual soft limit and raises it itself; this process
  // needs a descriptor per idle connection.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const long needed = idle_count + kDescriptorMargin;
  if (limit.rlim_max != RLIM_INFINITY && static_cast<long>(limit.rlim_max) < needed) {
    std::fprintf(stderr,
                 "soak: the hard open-file limit is %ld, below the %ld descriptors needed "
                 "(%d idle connections + %ld); raise it (ulimit -Hn, limits.conf) and run "
                 "again\n",
                 static_cast<long>(limit.rlim_max), needed, idle_count, kDescriptorMargin);
    return 1;
  }
  const long server_start_limit = SetSoftFileLimit(kUsualFileLimit);

  char dir_template[] = "/tmp/kq-soak-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    std::perror("soak: mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  const std::string card = dir + "/card.mfd";
  const std::string server_output = dir + "/server.out";
  std::string error;
  if (!kq::MifareCardFile::Blank({0x01, 0x02, 0x03, 0x04}).Save(card, true, &error)) {
    std::fprintf(stderr, "soak: cannot write the card %s: %s\n", card.c_str(), error.c_str());
    return 1;
  }
  const uint16_t port = FreePort();
  std::ofstream(dir + "/Option.ini")
      << "[SysOption]\r\nMemberPortNo=" << port << "\r\n"
      << kNoClientLimits << "[MemberOption]\r\nCardTypeName=Mifare1\r\n";
  const pid_t pid = Spawn({kqinterface.string(), "--headless", "--data-dir", dir, "--reader", "sim",
                           "--sim-card", card},
                          server_output);
  const long own_limit = RaiseFileLimit();
  std::vector<std::string> faults;
  const auto fail = [&](const std::string& fault) {
    faults.push_back(fault);
    std::fprintf(stderr, "soak: FAULT: %s\n", fault.c_str());
  };
  const auto server_gone = [pid] {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
  };
  if (pid < 0 || !PollUntil([&] { return Listening(port) || server_gone(); }, seconds(20)) ||
      !Listening(port)) {
    std::fprintf(stderr, "soak: the server did not start; its output:\n");
    std::ifstream output(server_output);
    std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(output), {}).c_str());
    if (pid > 0) kill(pid, SIGKILL);
    return 1;
  }
  // The listener is the last thing the server starts: once its threads and
  // descriptors stay put for a moment, it is idle.
  Usage before = Measure(pid);
  for (int steady = 0; steady < 4;) {
    std::this_thread::sleep_for(milliseconds(50));
    const Usage now = Measure(pid);
    steady =
        (now.threads == before.threads && now.descriptors == before.descriptors) ? steady + 1 : 0;
    before = now;
  }
  const long server_limit = ProcessFileLimit(pid);
  std::fprintf(stderr, "soak: server pid %d on port %d in %s: %ld threads, %ld descriptors\n", pid,
               port, dir.c_str(), before.threads, before.descriptors);

  // The card becomes an alliance card; the first read's reply is the one
  // every later read must get.
  const Exchange written = Send(port, kWriteLine);
  const Exchange first = Send(port, kReadLine);
  const std::string& expected = first.reply;
  if (written.reply.find("<ResultCode>200</ResultCode>") == std::string::npos ||
      expected.find("<ResultCode>200</ResultCode>") == std::string::npos || expected.empty() ||
      expected.back() != '\0') {
    fail("the card was not written or not read: write answered \"" + written.reply +
         "\", read answered \"" + expected + "\"");
  }

  // Idle connections, one thread, pausing now and then: an unpaced client
  // outruns the network thread and overflows the 15-entry accept queue.
  std::fprintf(stderr, "soak: opening %d idle connections\n", idle_count);
  const long overflows_before = ListenOverflows();
  const auto open_start = Clock::now();
  std::vector<int> idle;
  idle.reserve(idle_count);
  for (int i = 0; i < idle_count; ++i) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) break;
    idle.push_back(fd);
    if (idle.size() % 4 == 0) std::this_thread::sleep_for(milliseconds(1));
  }
  const double open_seconds = SecondsSince(open_start);
  if (static_cast<int>(idle.size()) < idle_count) {
    fail("only " + std::to_string(idle.size()) + " idle connections could be opened");
  }
  // Every idle connection holds a server descriptor once accepted.
  const long all_accepted = before.descriptors + static_cast<long>(idle.size());
  if (!PollUntil([&] { return ProcEntryCount(pid, "fd") >= all_accepted; }, seconds(30))) {
    fail("the server accepted only " +
         std::to_string(ProcEntryCount(pid, "fd") - before.descriptors) +
         " idle connections within 30 s");
  }
  const double accepted_seconds = SecondsSince(open_start);
  const long overflows = ListenOverflows() - overflows_before;
  const Usage held = Measure(pid);

  // The load window: reads, bad input and a sample of the server every second.
  std::fprintf(stderr, "soak: %d s of reads and bad input\n", duration_s);
  const long load_overflows_before = ListenOverflows();
  const auto load_start = Clock::now();
  const auto deadline = load_start + seconds(duration_s);
  std::vector<GoodCounts> clients(kRequestClients);
  BadCounts bad;
  std::vector<Usage> samples;
  {
    std::vector<std::thread> threads;
    for (int c = 0; c < kRequestClients; ++c) {
      threads.emplace_back([&, c] { clients[c] = SendRequests(port, deadline, expected); });
    }
    threads.emplace_back([&] { bad = FloodBadInput(port, deadline, expected); });
    for (auto next = load_start + seconds(1); next <= deadline; next += seconds(1)) {
      std::this_thread::sleep_until(next);
      samples.push_back(Measure(pid));
      if (samples.size() % 10 == 0) {
        const Usage& now = samples.back();
        std::fprintf(stderr, "soak: %3zu s: %ld threads, %ld descriptors, VmRSS %.1f MB\n",
                     samples.size(), now.threads, now.descriptors, Mb(now.rss_kb));
      }
    }
    for (auto& thread : threads) thread.join();
  }
  const double load_seconds = SecondsSince(load_start);
  const long load_overflows = ListenOverflows() - load_overflows_before;
  GoodCounts good;
  for (const GoodCounts& client : clients) good.Merge(client);
  std::sort(good.latencies_us.begin(), good.latencies_us.end());

  // The server never answers or closes an idle connection.
  std::vector<pollfd> polls;
  for (const int fd : idle) polls.push_back({fd, POLLIN, 0});
  const int touched = poll(polls.data(), polls.size(), 0);
  if (touched != 0) fail(std::to_string(touched) + " idle connections were answered or closed");

  // Settling: the idle connections close and the request threads end after
  // their linger time.
  for (const int fd : idle) close(fd);
  const auto settle_start = Clock::now();
  const bool settled = PollUntil(
      [&] {
        const Usage now = Measure(pid);
        return now.threads > 0 && now.threads <= before.threads &&
               now.descriptors <= before.descriptors;
      },
      seconds(40));
  const double settle_seconds = SecondsSince(settle_start);
  const Usage after = Measure(pid);

  kill(pid, SIGTERM);
  int status = 0;
  const auto stop_start = Clock::now();
  const bool stopped =
      PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds(20));
  const double stop_seconds = SecondsSince(stop_start);
  if (!stopped) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const int stop_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;

  if (!good.Clean()) fail("reads not all answered as expected");
  if (!bad.longest.Clean()) fail("reads of the longest line not all answered as expected");
  if (bad.answered + bad.left_open + bad.not_connected > 0) {
    fail("bad input answered, left open or not connected");
  }
  if (!settled || after.threads > before.threads || after.descriptors > before.descriptors) {
    fail("threads or descriptors after the run exceed those before");
  }
  if (!stopped || exit_code != 0) fail("the server did not stop in order on SIGTERM");

  long threads_max = held.threads, descriptors_max = held.descriptors;
  long rss_min = samples.empty() ? -1 : samples.front().rss_kb, rss_max = rss_min;
  for (const Usage& sample : samples) {
    threads_max = std::max(threads_max, sample.threads);
    descriptors_max = std::max(descriptors_max, sample.descriptors);
    rss_min = std::min(rss_min, sample.rss_kb);
    rss_max = std::max(rss_max, sample.rss_kb);
  }

  std::printf("soak: kqinterface --headless --reader sim, member mode, loopback port %d\n", port);
  std::printf(
      "open-file limit:    server started with soft %ld, raised itself to %ld; "
      "benchmark %ld\n",
      server_start_limit, server_limit, own_limit);
  std::printf(
      "idle connections:   %zu held of %d (opened in %.1f s, all accepted after %.1f s, "
      "accept-queue overflows %ld), answered or closed by the server: %d\n",
      idle.size(), idle_count, open_seconds, accepted_seconds, overflows, touched);
  std::printf(
      "load window:        %.1f s, %d read clients and 1 bad-input client, each "
      "exchange on a new connection (accept-queue overflows %ld)\n",
      load_seconds, kRequestClients, load_overflows);
  const long slow = std::count_if(good.latencies_us.begin(), good.latencies_us.end(),
                                  [](double us) { return us >= 1e6; });
  std::printf(
      "reads:              sent %ld, answered %ld, wrong %ld, unanswered %ld, "
      "not connected %ld (%.0f/s; p50 %.0f us, p99 %.0f us, max %.0f us, %ld over 1 s)\n",
      good.sent, good.answered, good.wrong, good.unanswered, good.not_connected,
      good.sent / load_seconds, Percentile(good.latencies_us, 50),
      Percentile(good.latencies_us, 99), Percentile(good.latencies_us, 100), slow);
  std::printf(
      "longest line:       %zu-byte reads sent %ld, answered %ld, wrong %ld, "
      "unanswered %ld\n",
      kMaxLine, bad.longest.sent, bad.longest.answered, bad.longest.wrong, bad.longest.unanswered);
  std::printf("bad lines:          sent %ld (", bad.Total());
  for (int kind = 0; kind < kBadKinds; ++kind) {
    std::printf("%s%s %ld", kind == 0 ? "" : ", ", kBadNames[kind], bad.sent[kind]);
  }
  std::printf("); answered %ld, left open %ld, not connected %ld\n", bad.answered, bad.left_open,
              bad.not_connected);
  std::printf("server threads:     %ld before -> %ld idle held, max %ld under load -> %ld after\n",
              before.threads, held.threads, threads_max, after.threads);
  std::printf("server descriptors: %ld before -> %ld idle held, max %ld under load -> %ld after\n",
              before.descriptors, held.descriptors, descriptors_max, after.descriptors);
  std::printf(
      "server VmRSS:       %.1f MB before, %.1f MB idle held; under load (%zu samples) "
      "first %.1f, last %.1f, min %.1f, max %.1f MB; %.1f MB after\n",
      Mb(before.rss_kb), Mb(held.rss_kb), samples.size(),
      Mb(samples.empty() ? -1 : samples.front().rss_kb),
      Mb(samples.empty() ? -1 : samples.back().rss_kb), Mb(rss_min), Mb(rss_max), Mb(after.rss_kb));
  std::printf("settled:            %s after %.1f s; SIGTERM: ", settled ? "yes" : "NO",
              settle_seconds);
  if (stop_signal != 0) {
    std::printf("killed by signal %d", stop_signal);
  } else {
    std::printf("exit code %d", exit_code);
  }
  std::printf(" after %.1f s%s\n", stop_seconds, stopped ? "" : " (did not stop: killed)");
  std::printf("result:             %s (%zu faults), %.0f s in all\n",
              faults.empty() ? "PASS" : "FAIL", faults.size(), SecondsSince(run_start));
  for (const std::string& fault : faults) std::printf("  fault: %s\n", fault.c_str());

  if (faults.empty()) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  } else {
    std::printf("  the server's data directory is kept: %s\n", dir.c_str());
  }
  return faults.empty() ? 0 : 1;
}
