// Pieces shared by the soak benchmarks (soak, fault_soak): exchanges on
// fresh loopback connections with time-outs, the kinds of bad input the
// server must drop unanswered, a process's threads, descriptors and
// resident memory, and percentiles. Any thread may call them.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BenchSupport.h"

namespace kq::bench {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A reply not complete by then counts as unanswered (unless a caller gives
// its own time-out).
constexpr auto kReplyTimeout = seconds(10);

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Polls `done` every 50 ms until it holds or `limit` has passed.
template <typename Condition>
inline bool PollUntil(Condition done, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

struct Usage {
  long threads = -1;
  long descriptors = -1;
  long rss_kb = -1;
};

inline Usage Measure(pid_t pid) {
  return {ProcEntryCount(pid, "task"), ProcEntryCount(pid, "fd"), ProcStatusKb(pid, "VmRSS")};
}

// A connection with send and receive timeouts, so no exchange can hang;
// -1 when it cannot be made.
inline int Connect(uint16_t port, seconds timeout = kReplyTimeout) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return -1;
  const auto timeout_s = timeout.count();
  const timeval limit{static_cast<time_t>(timeout_s), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

struct Exchange {
  bool connected = false;
  bool sent = false;    // every byte was sent
  bool closed = false;  // the server closed (end of stream or reset)
  std::string reply;    // the bytes received before that
};

// Sends `bytes` on a new connection (half-closing it afterwards when
// `half_close`), then reads until the server closes or the reply timeout.
inline Exchange Send(uint16_t port, std::string_view bytes, bool half_close = false,
                     seconds timeout = kReplyTimeout) {
  Exchange result;
  const int fd = Connect(port, timeout);
  if (fd < 0) return result;
  result.connected = true;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server closed early: read what it sent
    done += static_cast<size_t>(n);
  }
  result.sent = done == bytes.size();
  if (half_close) shutdown(fd, SHUT_WR);
  char buffer[1024];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      result.reply.append(buffer, static_cast<size_t>(n));
      continue;
    }
    result.closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  close(fd);
  return result;
}

// Sends `bytes` on a new connection and resets it at once (SO_LINGER 0).
inline bool SendAndReset(uint16_t port, std::string_view bytes) {
  const int fd = Connect(port);
  if (fd < 0) return false;
  const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
  return n == static_cast<ssize_t>(bytes.size());
}

enum BadKind { kOversize, kMalformed, kBinary, kClosedMidLine, kResetMidLine, kBadKinds };
constexpr const char* kBadNames[kBadKinds] = {"oversize", "malformed XML", "binary",
                                              "closed mid-line", "reset mid-line"};

// Lines the server parses and drops without an answer: not XML, not
// well-formed, no request it knows, or a request it cannot read. (Its reader
// is lenient on purpose: a repeated attribute or an unknown entity is no
// error, so such lines are answered and are not here.)
inline std::vector<std::string> MalformedLines() {
  std::vector<std::string> lines = {
      "",
      "not xml at all",
      "<<<>>>&&&;;;",
      "<Req type=\"ReadMemberCard\"><V>17</V><V>1</V>",
      "<Req type=\"ReadMemberCard\"><V>17</V><V>1</V><V>11</V></Rq>",
      "<Req type=\"ReadMemberCard\"/>",
      "<Req type=\"ReadMemberCard\"><V>17</V><V>99999999999</V></Req>",
      "<Req type=\"ReadMemberCard\"><V>17</V><V>x</V></Req>",
      "<Req type=\"ReadMemberCard\"><V>17</V></Req>",
      "<Req type=\"WriteMemberCard\"><V>0</V><V>8002</V></Req>",
      "<Req type=\"NoSuchRequest\"/>",
      "<?xml version=\"1.0\"?><!-- no element -->",
      "<Req type=\"ReadMemberCard\"><![CDATA[",
      "\xEF\xBB\xBF<Req type=\"Read\xC3\x28MemberCard\"/>",
  };
  std::string nested, unclosed;
  for (int i = 0; i < 2000; ++i) nested += "<a>";
  unclosed = nested;
  for (int i = 0; i < 2000; ++i) nested += "</a>";
  lines.push_back("<Req type=\"ReadMemberCard\">" + nested + "</Req>");
  lines.push_back(unclosed);
  for (size_t i = 0; i < lines.size(); ++i) lines[i] += i % 2 == 0 ? "\r\n" : "\n";
  return lines;
}

inline double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p / 100.0 * sorted.size()))];
}

inline double Mb(long kb) { return kb / 1024.0; }

}  // namespace kq::bench
