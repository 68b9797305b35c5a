// Helpers shared by the benchmarks: --help and --version, a device that
// answers at once, a bounded loopback load generator, latency percentiles,
// starting a server process, the resident memory, threads and open
// descriptors of a process, and the open-file limit.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "member/BaseMember.h"

extern char** environ;

namespace kq::bench {

using Clock = std::chrono::steady_clock;

// Looks for --help (or -h) and --version among the arguments, before any
// other is read (Google Benchmark's flags included): --help prints `usage`,
// --version "NAME VERSION" with the version the programs report, both on
// standard output. True when one was given: the caller then returns 0
// without running the benchmark.
inline bool HelpOrVersion(int argc, char** argv, const char* name, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      return true;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", name, KQ_VERSION);
      return true;
    }
  }
  return false;
}

// [SysOption] lines for a server that the benchmark holds many connections
// to from one address, idle for as long as it runs: no cap per client and no
// time limit for the request line.
inline const std::string kNoClientLimits =
    "MaxConnectionsPerClient=0\r\nRequestTimeoutSeconds=0\r\n";

// The read request of the worked example; its response is 233 bytes.
inline const std::string kReadLine =
    "<Req type=\"ReadMemberCard\"><V>17</V><V>1</V><V>11</V></Req>\n";

// Reads every card at once with the number 12345678.
class InstantMember : public TBaseMember {
 protected:
  bool DoReadCard(bool, TReadCardResult& outputs, int32_t) override {
    outputs.CardNo = "12345678";
    return true;
  }
  bool DoWriteCard(const std::string&, const std::string&, const std::string&, const std::string&,
                   int32_t) override {
    return true;
  }
};

inline int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The bytes received on `fd` until the peer closed; closes `fd`.
inline std::string ReceiveUntilClosed(int fd) {
  std::string reply;
  char buffer[1024];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

// One request on a fresh connection: the bytes received until the server
// closed, or empty on failure.
inline std::string OneRequest(uint16_t port, const std::string& line) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    close(fd);
    return "";
  }
  return ReceiveUntilClosed(fd);
}

struct LoadResult {
  int clients = 0;
  long requests = 0;
  long failures = 0;  // no reply, or a reply of the wrong size
  double seconds = 0;
  std::vector<double> latencies_us;  // sorted

  double PerSecond() const { return seconds > 0 ? requests / seconds : 0; }
  double PercentileUs(double p) const {
    if (latencies_us.empty()) return 0;
    const size_t index =
        std::min(latencies_us.size() - 1, static_cast<size_t>(p / 100.0 * latencies_us.size()));
    return latencies_us[index];
  }
};

// `clients` threads each send `line` again and again, each time on a new
// connection, for `duration` or until `max_requests` in all.
inline LoadResult RunLoad(uint16_t port, int clients, std::chrono::milliseconds duration,
                          long max_requests, size_t expected_size,
                          const std::string& line = kReadLine) {
  std::atomic<long> budget{max_requests};
  std::vector<std::vector<double>> latencies(clients);
  std::vector<long> failures(clients, 0);
  const auto start = Clock::now();
  const auto deadline = start + duration;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      while (Clock::now() < deadline && budget.fetch_sub(1) > 0) {
        const auto begin = Clock::now();
        const std::string reply = OneRequest(port, line);
        const auto end = Clock::now();
        if (reply.size() != expected_size) ++failures[c];
        latencies[c].push_back(std::chrono::duration<double, std::micro>(end - begin).count());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  LoadResult result;
  result.clients = clients;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int c = 0; c < clients; ++c) {
    result.latencies_us.insert(result.latencies_us.end(), latencies[c].begin(), latencies[c].end());
    result.failures += failures[c];
  }
  result.requests = static_cast<long>(result.latencies_us.size());
  std::sort(result.latencies_us.begin(), result.latencies_us.end());
  return result;
}

// Starts `args` (argv[0] a path); with `output`, its standard output and
// error go to that file. The process id, or -1.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& output = "") {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// A loopback port free a moment ago (the benchmarks run alone).
inline uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Waits up to 20 s until `port` accepts a connection; false when it does not
// or the process `pid` has ended.
inline bool WaitUntilListening(uint16_t port, pid_t pid) {
  for (int i = 0; i < 400; ++i) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The system's count of connections dropped because an accept queue was full.
inline long ListenOverflows() {
  std::ifstream netstat("/proc/net/netstat");
  std::string names, values;
  while (std::getline(netstat, names) && std::getline(netstat, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream name_stream(names), value_stream(values);
    std::string name, value;
    while (name_stream >> name && value_stream >> value) {
      if (name == "ListenOverflows") return std::stol(value);
    }
  }
  return -1;
}

// A "VmRSS:" style field of /proc/<pid>/status, in kB; -1 when absent.
inline long ProcStatusKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The entries of /proc/<pid>/<dir>: "task" counts the threads of the process,
// "fd" its open descriptors. -1 when the directory cannot be read (the
// process is gone).
inline long ProcEntryCount(pid_t pid, const std::string& dir) {
  DIR* entries = opendir(("/proc/" + std::to_string(pid) + "/" + dir).c_str());
  if (entries == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = readdir(entries)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(entries);
  return count;
}

// The open-file limit a server started from a login shell gets.
constexpr rlim_t kUsualFileLimit = 1024;

// Sets the soft limit of open files to `soft`, at most the hard limit; returns
// the soft limit in force afterwards. Processes started later inherit it.
inline long SetSoftFileLimit(rlim_t soft) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min(soft, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<long>(limit.rlim_cur);
}

// Raises the soft limit of open files to the hard limit; returns the new soft
// limit.
inline long RaiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace kq::bench
