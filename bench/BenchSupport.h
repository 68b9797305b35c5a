// Helpers shared by the listener benchmarks: a device that answers at once,
// a bounded loopback load generator, latency percentiles and the resident
// memory of a process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "member/BaseMember.h"

namespace kq::bench {

using Clock = std::chrono::steady_clock;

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

// One request on a fresh connection: the bytes received until the server
// closed, or empty on failure.
inline std::string OneRequest(uint16_t port, const std::string& line) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    close(fd);
    return "";
  }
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

// `clients` threads each send requests one after another, each on a new
// connection, for `duration` or until `max_requests` in all.
inline LoadResult RunLoad(uint16_t port, int clients, std::chrono::milliseconds duration,
                          long max_requests, size_t expected_size) {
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
        const std::string reply = OneRequest(port, kReadLine);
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

// A "VmRSS:" style field of /proc/<pid>/status, in kB; -1 when absent.
inline long ProcStatusKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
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
