// A soak with injected faults: two kqinterface processes under steady load
// while a schedule breaks what they depend on, then a proof that nothing
// acknowledged was lost and that the servers came back to where they were.
//
//   fault_soak [--minutes N] [--idle N]
//
// The servers, each headless in a data directory of its own:
// - door-lock mode with the simulated encoder, UseNativeDoorlockDb=1 and
//   SaveDoorlockRecord=1, its record store a database of a private
//   PostgreSQL server (the tests' launcher, tests/postgres) reached through
//   a TCP relay (the tests' relay) that the schedule cuts and heals. Three
//   clients issue new and copy cards (one in three) for 300 rooms, each
//   request with a registration id of its own;
// - member mode on the simulated reader, with a card file in its data
//   directory. Two clients write member numbers to the alliance sector and
//   read each back; a third reads between the writes.
// One more client per server floods it with bad input, 200 lines a second
// at most (oversize lines,
// malformed XML, binary garbage, lines cut off by a close or a reset).
//
// The schedule runs one fault at a time, a few seconds apart, in turn:
// - store cuts (the relay stops forwarding on every connection): short,
//   under the connect time-out; medium, above it but under the store's
//   bounded wait for an answer; long, beyond that wait, healed by letting
//   the held bytes through or by closing every relayed connection;
// - SIGKILL of either server and a restart on the same directory (the first
//   two thirds of the run only, so that each server measured at the end
//   has run for at least the last third);
// - the card file taken away and put back (renamed out of the directory);
// - idle connections (--idle per server, default 500) held open for 15 s.
//
// What is proved at the end (each failure is one line naming it, and the
// exit code is 1):
// - door-lock: every issue request is answered "200" with the card number,
//   unless it was under way while its server was killed. Every card answered
//   "200" has exactly one journal row (T_IssueCardRecord, by its
//   registration id) with that card number, except a card whose request
//   overlapped a long cut (from the cut until the store's retry pause after
//   the heal has passed): the store may have failed its steps, logged that
//   and answered anyway, so such a card has at most one row, and the cards
//   of one long cut without a row are no more than the store's failure lines
//   in the operation log during it. A request with no answer has a row only
//   if its server was killed while it was under way, and then one at most.
//   No row has a registration id the soak did not send, and no room has two
//   rows in T_Room. After every long cut the store stores cards again.
// - member: every write answered "200" is read back, by the read right after
//   it (repeated through a card taken away or a restart, on the card as it
//   is then), as the number written; every read between writes gives the
//   last number read back. A write not answered "200" leaves the old or the
//   new number. Requests fail only while the card is away or the server
//   killed.
// - bad input is never answered, and closed rather than left open; idle
//   connections are neither answered nor closed.
// - no temporary file (NAME.tmp, NAME.tmp.XXXXXX) is left in either data
//   directory, with the servers idle and after they stopped.
// - each server as it runs at the end (the instance started by the last
//   restart, or the first when never killed; its age is printed): after the
//   load, once idle, its threads and descriptors are no more than when that
//   instance had started and was idle, and its resident memory no more than
//   its larger of that start and its sample after the warm-up (60 s, or a
//   fifth of a shorter run) plus 4 MB or 10%. Both stop with exit code 0 on
//   SIGTERM.
//
// The figures at the end are printed as Markdown for docs/reliability.md.
// Exit code 0 when everything held; 1 for a fault or a soak that could not
// start (no PostgreSQL: scripts/install-deps.sh installs it); 2 for a bad
// command line. Loopback only.
#include <poll.h>
#include <signal.h>
#include <sys/utsname.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BenchSupport.h"
#include "SoakSupport.h"
#include "doorlock/PostgresRecordStore.h"
#include "net/Connection.h"
#include "postgres/PostgresServer.h"
#include "postgres/TcpRelay.h"
#include "reader/MifareCardFile.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq::bench {
namespace {

namespace fs = std::filesystem;
using Store = TPostgresRecordStore;

// The store's bounded wait for an answer, its connect time-out and the pause
// after a wait that ran out, as the store has them (the relay URI changes
// none of them).
constexpr int kBoundedWaitSeconds =
    Store::kKeepalivesIdleSeconds + Store::kKeepalivesIntervalSeconds * Store::kKeepalivesCount;
constexpr int kConnectTimeoutSeconds = Store::kConnectTimeoutSeconds;
constexpr int kRetryPauseSeconds = Store::kRetryPauseSeconds;
// A door-lock request may wait for the store once at most, and behind one
// other request that does.
constexpr auto kDoorlockReplyTimeout = seconds(3 * kBoundedWaitSeconds + 30);

// Cut lengths: short ones end before a connection attempt would time out,
// medium ones before a statement's answer would, long ones after that.
constexpr int kShortCutMaxMs = std::max(600, kConnectTimeoutSeconds * 1000 - 1000);
constexpr int kMediumCutMinMs = kConnectTimeoutSeconds * 1000 + 1000;
constexpr int kMediumCutMaxMs = std::max(kMediumCutMinMs, kBoundedWaitSeconds * 1000 - 5000);
constexpr int kLongCutMinMs = kBoundedWaitSeconds * 1000 + 5000;

constexpr int kDoorlockClients = 3;
constexpr auto kBadInputPause = milliseconds(5);
constexpr int kMemberWriters = 2;
constexpr int kRooms = 300;
constexpr long kRssSlackKb = 4 * 1024;
constexpr auto kIdleHold = seconds(15);
// A member write's read-back is repeated that long at most.
constexpr auto kReadBackLimit = seconds(120);

std::string Field(const std::string& reply, const std::string& tag) {
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  const size_t begin = reply.find(open);
  if (begin == std::string::npos) return "";
  const size_t end = reply.find(close, begin);
  return end == std::string::npos ? ""
                                  : reply.substr(begin + open.size(), end - begin - open.size());
}

// A reply in full: closed by the server after the zero byte.
bool Complete(const Exchange& exchange) {
  return exchange.closed && !exchange.reply.empty() && exchange.reply.back() == '\0';
}

// Time spans of faults, recorded by the schedule; any thread.
class Windows {
 public:
  struct Span {
    Clock::time_point begin, end;
  };
  size_t Add(Span span) {
    std::lock_guard lock(mutex_);
    spans_.push_back(span);
    return spans_.size() - 1;
  }
  // The first span that [begin, end] overlaps; -1 for none.
  long Find(Clock::time_point begin, Clock::time_point end) const {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < spans_.size(); ++i) {
      if (begin <= spans_[i].end && spans_[i].begin <= end) return static_cast<long>(i);
    }
    return -1;
  }
  bool Overlaps(Clock::time_point begin, Clock::time_point end) const {
    return Find(begin, end) >= 0;
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return spans_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Span> spans_;
};

// One kqinterface of the soak, which the schedule kills and starts again.
// Start, Kill and Stop from the schedule's thread; the rest from any.
class SoakServer {
 public:
  struct Instance {
    int number = 0;
    pid_t pid = -1;
    Clock::time_point started;
    Usage start;  // once started and idle
    Usage warm;   // the first sample after the warm-up
    bool warmed = false;
    Usage peak;
  };

  SoakServer(std::string name, std::string dir, std::vector<std::string> args,
             Clock::duration warm_up)
      : name_(std::move(name)), dir_(std::move(dir)), args_(std::move(args)), warm_up_(warm_up) {}

  const std::string& name() const { return name_; }
  const std::string& dir() const { return dir_; }
  uint16_t port() const { return port_; }
  bool paused() const { return paused_; }
  const Windows& kills() const { return kills_; }

  // Starts it on the port of its Option.ini (moved when taken), waits until
  // it is idle, takes its start-of-run usage, and lets the clients on.
  // False, with the reason in `error`, when it did not start.
  bool Start(std::string& error, uint16_t port) {
    try {
      auto process = std::make_unique<test::ServerProcess>(dir_, port, args_);
      std::lock_guard lock(mutex_);
      process_ = std::move(process);
    } catch (const std::exception& e) {
      error = name_ + " server did not start: " + e.what();
      return false;
    }
    const pid_t pid = process_->process().pid();
    Usage start = Measure(pid);
    for (int steady = 0; steady < 4;) {
      std::this_thread::sleep_for(milliseconds(50));
      const Usage now = Measure(pid);
      steady =
          (now.threads == start.threads && now.descriptors == start.descriptors) ? steady + 1 : 0;
      start = now;
    }
    {
      std::lock_guard lock(mutex_);
      instances_.push_back(
          {static_cast<int>(instances_.size()) + 1, pid, Clock::now(), start, {}, false, start});
    }
    port_ = process_->port();
    paused_ = false;
    return true;
  }

  // SIGKILL, then a start as above; the span from the kill until the
  // clients are let on again is a kill window.
  bool KillAndRestart(std::string& error) {
    const auto begin = Clock::now();
    paused_ = true;
    {
      std::lock_guard lock(mutex_);
      process_->process().Signal(SIGKILL);
      process_->process().Wait(seconds(20));
    }
    const bool started = Start(error, port_);
    kills_.Add({begin, Clock::now()});
    return started;
  }

  // SIGTERM; the exit code, -1 when it did not stop within 20 s.
  int Stop() {
    paused_ = true;
    std::lock_guard lock(mutex_);
    const std::optional<int> code = process_->Stop();
    return code ? *code : -1;
  }

  // One sample of the running instance: its peak, and its warm usage once
  // it has run for the warm-up.
  void Sample() {
    std::lock_guard lock(mutex_);
    if (paused_ || instances_.empty()) return;
    Instance& now = instances_.back();
    const Usage usage = Measure(now.pid);
    if (usage.threads < 0) return;
    now.peak = {std::max(now.peak.threads, usage.threads),
                std::max(now.peak.descriptors, usage.descriptors),
                std::max(now.peak.rss_kb, usage.rss_kb)};
    if (!now.warmed && Clock::now() - now.started >= warm_up_) {
      now.warm = usage;
      now.warmed = true;
    }
  }

  Instance Current() const {
    std::lock_guard lock(mutex_);
    return instances_.back();
  }
  int Instances() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(instances_.size());
  }

 private:
  const std::string name_;
  const std::string dir_;
  const std::vector<std::string> args_;
  const Clock::duration warm_up_;
  std::atomic<uint16_t> port_{0};
  std::atomic<bool> paused_{true};
  Windows kills_;
  mutable std::mutex mutex_;
  std::unique_ptr<test::ServerProcess> process_;
  std::vector<Instance> instances_;
};

// Waits while `server` is paused (killed and starting again); false once
// `stop` is set.
bool WaitServing(const SoakServer& server, const std::atomic<bool>& stop) {
  while (server.paused()) {
    if (stop) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return !stop;
}

double Microseconds(Clock::time_point begin, Clock::time_point end) {
  return std::chrono::duration<double, std::micro>(end - begin).count();
}

// ---- door-lock clients ----

struct Issue {
  long id = 0;
  bool copy = false;
  Clock::time_point begin, end;
  enum Outcome { kIssued, kRefused, kWrong, kUnanswered, kNotConnected } outcome = kUnanswered;
  std::string card_no;
  std::string reply;
};

std::string IssueLine(long id, int room, bool copy) {
  char floor[8], number[8];
  std::snprintf(floor, sizeof floor, "%02d", 1 + room / 100);
  std::snprintf(number, sizeof number, "%03d", 1 + room % 100);
  return "<Req type=\"IssueCard\"><V/><V>SOAK-" + std::to_string(id) + "</V><V>S1</V><V>" + floor +
         "</V><V>" + number +
         "</V><V>张三</V><V>2026-12-12</V><V>14:00:00</V><V>2026-12-14</V>"
         "<V>12:00:00</V><V>" +
         (copy ? "1" : "0") + "</V></Req>\n";
}

std::string Issued(const std::string& card_no) {
  return "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
         "发卡成功</ResultMessage><CardNo>" +
         card_no + "</CardNo></DoorResponse>" + std::string(1, '\0');
}

void IssueCards(const SoakServer& server, std::atomic<long>& next_id, unsigned seed,
                const std::atomic<bool>& stop, std::vector<Issue>& issues) {
  std::mt19937 random(seed);
  while (WaitServing(server, stop)) {
    Issue issue;
    issue.id = next_id++;
    issue.copy = random() % 3 == 0;
    const std::string line = IssueLine(issue.id, static_cast<int>(random() % kRooms), issue.copy);
    issue.begin = Clock::now();
    const Exchange exchange = Send(server.port(), line, false, kDoorlockReplyTimeout);
    issue.end = Clock::now();
    issue.reply = exchange.reply;
    if (!exchange.connected) {
      issue.outcome = Issue::kNotConnected;
    } else if (!Complete(exchange)) {
      issue.outcome = Issue::kUnanswered;
    } else {
      issue.card_no = Field(exchange.reply, "CardNo");
      if (exchange.reply == Issued(issue.card_no) && !issue.card_no.empty()) {
        issue.outcome = Issue::kIssued;
      } else {
        issue.outcome =
            Field(exchange.reply, "ResultCode") == "500" ? Issue::kRefused : Issue::kWrong;
      }
    }
    issues.push_back(std::move(issue));
  }
}

// ---- member clients ----

// A request of a member client that failed; excused only while the card
// was away or the server killed.
struct Failure {
  Clock::time_point begin, end;
  std::string what;
};

// What the member clients share: writes take turns alone, reads between
// them together.
struct MemberCard {
  std::shared_mutex turn;
  std::string known;  // the number on the card, as last read back (under `turn`)
  std::atomic<long> next_number{10000001};
  std::mutex results_mutex;
  long writes = 0, acknowledged = 0, read_back = 0, reads = 0, reads_ok = 0;
  std::vector<Failure> failures;    // excusable ones
  std::vector<std::string> faults;  // never excusable
  std::vector<double> latencies_us;
};

std::string WriteLine(const std::string& number) {
  return "<Req type=\"WriteMemberCard\"><V>0</V><V>" + number + "</V><V/><V/><V/><V>11</V></Req>\n";
}

// One member request: its reply's ResultCode and CardNo ("" when none came
// in full), the failure noted when it was not "200".
struct MemberReply {
  bool ok = false;
  std::string card_no;
};

MemberReply MemberRequest(const SoakServer& server, MemberCard& card, const std::string& line,
                          const char* what) {
  const auto begin = Clock::now();
  const Exchange exchange = Send(server.port(), line);
  const auto end = Clock::now();
  MemberReply reply;
  reply.ok = Complete(exchange) && Field(exchange.reply, "ResultCode") == "200";
  reply.card_no = Field(exchange.reply, "CardNo");
  std::lock_guard lock(card.results_mutex);
  if (exchange.connected) card.latencies_us.push_back(Microseconds(begin, end));
  if (!reply.ok) {
    card.failures.push_back(
        {begin, end,
         std::string(what) +
             (exchange.connected ? " answered \"" + exchange.reply + "\"" : " not connected")});
  }
  return reply;
}

void WriteMembers(const SoakServer& server, MemberCard& card, const std::atomic<bool>& stop) {
  while (WaitServing(server, stop)) {
    std::unique_lock turn(card.turn);
    const std::string number = std::to_string(card.next_number++);
    const MemberReply written = MemberRequest(server, card, WriteLine(number), "write");
    const bool acknowledged = written.ok && written.card_no == number;
    {
      std::lock_guard lock(card.results_mutex);
      ++card.writes;
      card.acknowledged += acknowledged;
      if (written.ok && !acknowledged) {
        card.faults.push_back("member write of " + number + " answered 200 with " +
                              written.card_no);
      }
    }
    // Read back on the card as it is now: again after a card taken away or a
    // restart, until a read succeeds.
    const auto limit = Clock::now() + kReadBackLimit;
    for (;;) {
      WaitServing(server, std::atomic<bool>{false});
      const MemberReply read = MemberRequest(server, card, kReadLine, "read-back");
      if (read.ok) {
        std::lock_guard lock(card.results_mutex);
        if (read.card_no == number) {
          card.read_back += acknowledged;
        } else if (acknowledged || read.card_no != card.known) {
          card.faults.push_back("member write of " + number +
                                (acknowledged ? " (acknowledged)" : "") + " read back as " +
                                read.card_no + " (before it: " + card.known + ")");
        }
        card.known = read.card_no;
        break;
      }
      if (Clock::now() >= limit) {
        std::lock_guard lock(card.results_mutex);
        card.faults.push_back("member write of " + number + " not read back within 120 s");
        break;
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
  }
}

void ReadMembers(const SoakServer& server, MemberCard& card, const std::atomic<bool>& stop) {
  while (WaitServing(server, stop)) {
    std::shared_lock turn(card.turn);
    const MemberReply read = MemberRequest(server, card, kReadLine, "read");
    std::lock_guard lock(card.results_mutex);
    ++card.reads;
    card.reads_ok += read.ok;
    if (read.ok && read.card_no != card.known) {
      card.faults.push_back("member read gave " + read.card_no + ", the card holds " + card.known);
    }
  }
}

// ---- bad input ----

struct BadInput {
  long sent[kBadKinds] = {};
  long answered = 0;              // never excused
  std::vector<Failure> failures;  // left open or not connected: excused around a kill

  long Total() const {
    long total = 0;
    for (const long count : sent) total += count;
    return total;
  }
};

// Floods `server` with bad input, every kind in turn, until `stop`;
// `request` is a well-formed line whose pieces are sent cut off.
void FloodBadInput(const SoakServer& server, const std::string& request, unsigned seed,
                   const std::atomic<bool>& stop, BadInput& counts) {
  const std::vector<std::string> malformed = MalformedLines();
  std::mt19937 random(seed);
  const size_t max_line = TRequestConnection::kMaxLineLength;
  const std::string one_too_long = std::string(max_line + 1, 'A') + "\n";
  const std::string far_too_long = std::string(4 * max_line, '<');
  for (long round = 0; WaitServing(server, stop); ++round) {
    const auto kind = static_cast<BadKind>(round % kBadKinds);
    const auto begin = Clock::now();
    Exchange exchange;
    switch (kind) {
      case kOversize:
        exchange = Send(server.port(), round % 2 == 0 ? one_too_long : far_too_long);
        break;
      case kMalformed:
        exchange = Send(server.port(),
                        malformed[static_cast<size_t>(round / kBadKinds) % malformed.size()]);
        break;
      case kBinary: {
        std::string garbage(1 + random() % 2048, '\0');
        for (char& byte : garbage) {
          byte = static_cast<char>(random() % 256);
          if (byte == '\n') byte = '\0';
        }
        exchange = Send(server.port(), garbage + "\n");
        break;
      }
      case kClosedMidLine:
        exchange =
            Send(server.port(), request.substr(0, 1 + random() % (request.size() - 2)), true);
        break;
      case kResetMidLine:
        exchange.connected =
            SendAndReset(server.port(), request.substr(0, 1 + random() % (request.size() - 2)));
        exchange.closed = true;
        break;
      case kBadKinds:
        break;
    }
    ++counts.sent[kind];
    // Paced: unpaced, the operation logs grow by gigabytes an hour per server.
    std::this_thread::sleep_for(kBadInputPause);
    if (!exchange.reply.empty()) {
      ++counts.answered;
    } else if (!exchange.connected || !exchange.closed) {
      counts.failures.push_back(
          {begin, Clock::now(),
           std::string(kBadNames[kind]) + (exchange.connected ? " left open" : " not connected")});
    }
  }
}

// ---- the store ----

// The count of rows in T_IssueCardRecord; -1 when the query failed.
long JournalRows(test::PostgresServer& postgres, const std::string& database) {
  const std::vector<std::string> rows =
      postgres.Query(database, "select count(*) from T_IssueCardRecord");
  return rows.size() == 1 ? std::atol(rows[0].c_str()) : -1;
}

bool DeskConnected(test::PostgresServer& postgres) {
  const std::vector<std::string> rows = postgres.Query(
      "postgres", std::string("select count(*) from pg_stat_activity where usename = '") +
                      test::PostgresServer::kDeskUser + "'");
  return rows.size() == 1 && std::atol(rows[0].c_str()) > 0;
}

// The text the daily operation logs (YYYYMMDD.LOG) of a data directory
// gained since the previous call. Reads only what is new: the logs of a long
// run grow large.
class LogTail {
 public:
  explicit LogTail(std::string dir) : dir_(std::move(dir)) {}
  std::string New() {
    std::vector<std::string> names;
    for (const std::string& name : test::DirectoryEntries(dir_)) {
      if (name.size() == 12 && name.ends_with(".LOG")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string fresh;
    for (const std::string& name : names) {
      std::ifstream file(dir_ + "/" + name, std::ios::binary);
      file.seekg(static_cast<std::streamoff>(offsets_[name]));
      const std::string text((std::istreambuf_iterator<char>(file)), {});
      offsets_[name] += text.size();
      fresh += text;
    }
    return fresh;
  }

 private:
  const std::string dir_;
  std::map<std::string, size_t> offsets_;
};

// Lines of operation log text that tell of a failed store step.
long StoreFailureLines(const std::string& text, const std::string& uri) {
  const std::string marker = Utf8ToLocal("门锁记录库");
  const std::string reconnected = Utf8ToLocal("重新连接成功");
  const std::string created = Utf8ToLocal("新建门锁记录表");
  long count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(reconnected) != std::string::npos || line.find(created) != std::string::npos) {
      continue;
    }
    count += line.find(marker) != std::string::npos || line.find(uri) != std::string::npos;
  }
  return count;
}

// Names in `dir` left by an interrupted atomic write.
std::vector<std::string> TemporaryFiles(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : test::DirectoryEntries(dir)) {
    if (name.ends_with(".tmp") || name.find(".tmp.") != std::string::npos) found.push_back(name);
  }
  return found;
}

// ---- the schedule ----

enum FaultKind {
  kShortCut,
  kMediumCut,
  kLongCutResumed,
  kLongCutDropped,
  kDoorlockKill,
  kMemberKill,
  kCardAway,
  kIdleFlood,
  kFaultKinds
};
constexpr const char* kFaultNames[kFaultKinds] = {
    "store cut, short (under the connect time-out)",
    "store cut, medium (under the bounded wait)",
    "store cut, long (beyond the bounded wait), healed by resuming",
    "store cut, long, healed by closing the relayed connections",
    "door-lock server SIGKILL and restart",
    "member server SIGKILL and restart",
    "card file taken away and put back",
    "idle connections held"};
constexpr FaultKind kRotation[] = {kDoorlockKill, kShortCut,      kCardAway,       kMemberKill,
                                   kMediumCut,    kIdleFlood,     kLongCutResumed, kShortCut,
                                   kCardAway,     kLongCutDropped};

struct LongCut {
  Windows::Span span;  // until the retry pause after the heal has passed
  long failure_lines = 0;
};

int RandomMs(std::mt19937& random, int low, int high) {
  return low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
}

int UsageError(const char* message) {
  std::fprintf(stderr, "fault_soak: %s\nusage: fault_soak [--minutes N] [--idle N]\n", message);
  return 2;
}

std::string Minutes(Clock::duration duration) {
  const long s = std::chrono::duration_cast<seconds>(duration).count();
  return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

}  // namespace
}  // namespace kq::bench

constexpr char kUsage[] =
    "Usage: fault_soak [--minutes N] [--idle N]\n"
    "A door-lock server on a shared PostgreSQL store behind a relay and a member\n"
    "server on the simulated reader, under load, while the store's connection is\n"
    "cut, the servers are killed and restarted, the card file is taken away and\n"
    "bad and idle connections flood them; then every acknowledged card and write\n"
    "is checked, and the servers' threads, descriptors and memory.\n"
    "  --minutes N   how long the load runs (default 5, 0.5 to 1440)\n"
    "  --idle N      idle connections per server in an idle flood (default 500)\n"
    "  --help, --version  this text, the version\n"
    "Exit code 0 when everything held, 1 for a fault, 2 for a bad command line.\n";

int main(int argc, char** argv) {
  using namespace kq::bench;
  namespace test = kq::test;
  if (HelpOrVersion(argc, argv, "fault_soak", kUsage)) return 0;
  double minutes = 5;
  int idle_count = 500;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return UsageError(("missing value for " + option).c_str());
    char* end = nullptr;
    const double value = std::strtod(argv[i + 1], &end);
    if (end == argv[i + 1] || *end != '\0') {
      return UsageError(("bad option " + option + " " + argv[i + 1]).c_str());
    }
    if (option == "--minutes" && value >= 0.5 && value <= 1440) {
      minutes = value;
    } else if (option == "--idle" && value >= 0 && value <= 20000 && value == int(value)) {
      idle_count = static_cast<int>(value);
    } else {
      return UsageError(("bad option " + option + " " + argv[i + 1]).c_str());
    }
  }
  const auto run_start = Clock::now();
  const auto duration =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
  const Clock::duration warm_up = std::min<Clock::duration>(seconds(60), duration / 5);
  RaiseFileLimit();

  std::vector<std::string> faults;
  const auto fail = [&](const std::string& fault) {
    faults.push_back(fault);
    std::fprintf(stderr, "fault_soak: FAULT: %s\n", fault.c_str());
  };
  const auto note = [&](const std::string& text) {
    std::fprintf(stderr, "fault_soak: %5.0f s: %s\n", SecondsSince(run_start), text.c_str());
  };

  // The store: a private PostgreSQL server, its database reached through the relay.
  note("starting PostgreSQL");
  test::PostgresServer postgres;
  if (!postgres.error().empty()) {
    std::fprintf(stderr, "fault_soak: %s\n", postgres.error().c_str());
    return 1;
  }
  const std::string database = postgres.NewDatabase();
  if (database.empty()) {
    std::fprintf(stderr, "fault_soak: %s\n", postgres.error().c_str());
    return 1;
  }
  test::TcpRelay relay(postgres.port());
  const std::string uri = "postgresql://" + std::string(test::PostgresServer::kDeskUser) +
                          "@127.0.0.1:" + std::to_string(relay.port()) + "/" + database;

  test::TempDir root;
  const std::string doorlock_dir = root.File("doorlock");
  const std::string member_dir = root.File("member");
  const std::string away_dir = root.File("away");
  for (const std::string& dir : {doorlock_dir, member_dir, away_dir}) fs::create_directory(dir);
  const std::string card = member_dir + "/card.mfd";
  const std::string card_away = away_dir + "/card.mfd";
  std::string error;
  if (!kq::MifareCardFile::Blank({0x05, 0x06, 0x07, 0x08}).Save(card, true, &error)) {
    std::fprintf(stderr, "fault_soak: cannot write the card %s: %s\n", card.c_str(), error.c_str());
    return 1;
  }
  const uint16_t doorlock_port = test::FreePort();
  const uint16_t member_port = test::FreePort();
  test::WriteFile(doorlock_dir + "/Option.ini",
                  "[SysOption]\r\nDoorlockPortNo=" + std::to_string(doorlock_port) +
                      "\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
  test::WriteFile(member_dir + "/Option.ini",
                  "[SysOption]\r\nMemberPortNo=" + std::to_string(member_port) +
                      "\r\n[MemberOption]\r\nCardTypeName=Mifare1\r\n");
  SoakServer doorlock("door-lock", doorlock_dir,
                      {"--mode", "doorlock", "--device", "sim", "--store", uri}, warm_up);
  SoakServer member("member", member_dir, {"--reader", "sim", "--sim-card", card}, warm_up);
  if (!doorlock.Start(error, doorlock_port) || !member.Start(error, member_port)) {
    std::fprintf(stderr, "fault_soak: %s\n", error.c_str());
    return 1;
  }
  note("servers started in " + root.path() + "; store " + uri);
  LogTail doorlock_log(doorlock_dir);

  // The blank card becomes an alliance card with a first number.
  MemberCard member_card;
  {
    const std::string first = std::to_string(member_card.next_number++);
    const Exchange written = Send(member.port(), WriteLine(first));
    const Exchange read = Send(member.port(), kReadLine);
    if (Field(written.reply, "ResultCode") != "200" || Field(read.reply, "CardNo") != first) {
      std::fprintf(stderr, "fault_soak: the card was not written: \"%s\", \"%s\"\n",
                   written.reply.c_str(), read.reply.c_str());
      return 1;
    }
    member_card.known = first;
  }

  // The load.
  std::atomic<bool> stop{false};
  std::atomic<long> next_issue{1};
  std::vector<std::vector<Issue>> issues(kDoorlockClients);
  BadInput doorlock_bad, member_bad;
  std::vector<std::thread> clients;
  for (int c = 0; c < kDoorlockClients; ++c) {
    clients.emplace_back([&, c] {
      IssueCards(doorlock, next_issue, 1000 + static_cast<unsigned>(c), stop, issues[c]);
    });
  }
  for (int c = 0; c < kMemberWriters; ++c) {
    clients.emplace_back([&] { WriteMembers(member, member_card, stop); });
  }
  clients.emplace_back([&] { ReadMembers(member, member_card, stop); });
  clients.emplace_back(
      [&] { FloodBadInput(doorlock, IssueLine(0, 0, false), 7, stop, doorlock_bad); });
  clients.emplace_back([&] { FloodBadInput(member, kReadLine, 8, stop, member_bad); });
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    for (auto next = Clock::now(); sampling; next += seconds(1)) {
      std::this_thread::sleep_until(next);
      doorlock.Sample();
      member.Sample();
    }
  });

  // The schedule, one fault at a time until the deadline.
  const auto deadline = run_start + duration;
  const auto kills_until = run_start + duration * 2 / 3;
  std::mt19937 random(20261212);
  const auto pause_random = [&](int low_ms, int high_ms) {
    std::this_thread::sleep_for(milliseconds(RandomMs(random, low_ms, high_ms)));
  };
  long injected[kFaultKinds] = {};
  Windows card_absent;  // the card file was away
  Windows long_cuts;    // a long cut until its retry pause passed
  std::vector<LongCut> long_cut_lines;
  long idle_held = 0, idle_touched = 0;
  for (size_t step = 0; Clock::now() < deadline; ++step) {
    const FaultKind kind = kRotation[step % std::size(kRotation)];
    if ((kind == kDoorlockKill || kind == kMemberKill) && Clock::now() >= kills_until) continue;
    switch (kind) {
      case kShortCut:
      case kMediumCut:
      case kLongCutResumed:
      case kLongCutDropped: {
        // The short and medium cuts' claim holds for a store that is
        // connected when the cut comes.
        if (!PollUntil([&] { return DeskConnected(postgres); }, seconds(30))) {
          fail("the door-lock store had no connection to the database for 30 s before a cut");
        }
        const int cut_ms = kind == kShortCut ? RandomMs(random, 500, kShortCutMaxMs)
                           : kind == kMediumCut
                               ? RandomMs(random, kMediumCutMinMs, kMediumCutMaxMs)
                               : RandomMs(random, kLongCutMinMs, kLongCutMinMs + 10000);
        note(std::string(kFaultNames[kind]) + ", " + std::to_string(cut_ms) + " ms");
        doorlock_log.New();
        const auto begin = Clock::now();
        relay.HoldAt("");
        std::this_thread::sleep_for(milliseconds(cut_ms));
        if (kind == kLongCutDropped) {
          relay.Drop();
        } else {
          relay.Resume();
        }
        if (kind == kLongCutResumed || kind == kLongCutDropped) {
          const auto settled = Clock::now() + seconds(kRetryPauseSeconds + 2);
          std::this_thread::sleep_until(settled);
          long_cuts.Add({begin, settled});
          long_cut_lines.push_back({{begin, settled}, StoreFailureLines(doorlock_log.New(), uri)});
          // The store stores cards again.
          const long rows = JournalRows(postgres, database);
          if (!PollUntil([&] { return JournalRows(postgres, database) > rows; }, seconds(30))) {
            fail(
                "no card stored within 30 s after a long store cut was healed and the retry "
                "pause had passed");
          }
        }
        break;
      }
      case kDoorlockKill:
      case kMemberKill: {
        SoakServer& server = kind == kDoorlockKill ? doorlock : member;
        note(kFaultNames[kind]);
        if (!server.KillAndRestart(error)) {
          fail(error);
          stop = true;
        }
        break;
      }
      case kCardAway: {
        const int away_ms = RandomMs(random, 2000, 10000);
        note(std::string(kFaultNames[kind]) + ", " + std::to_string(away_ms) + " ms");
        const auto begin = Clock::now();
        std::error_code renamed;
        fs::rename(card, card_away, renamed);
        if (renamed) fail("cannot take the card file away: " + renamed.message());
        std::this_thread::sleep_for(milliseconds(away_ms));
        fs::rename(card_away, card, renamed);
        if (renamed) fail("cannot put the card file back: " + renamed.message());
        card_absent.Add({begin, Clock::now()});
        break;
      }
      case kIdleFlood: {
        note(std::string(kFaultNames[kind]) + ", " + std::to_string(idle_count) + " per server");
        std::vector<pollfd> idle;
        for (const SoakServer* server : {&doorlock, &member}) {
          for (int i = 0; i < idle_count; ++i) {
            const int fd = ConnectLoopback(server->port());
            if (fd < 0) break;
            idle.push_back({fd, POLLIN, 0});
            if (i % 4 == 0) std::this_thread::sleep_for(milliseconds(1));
          }
        }
        if (idle.size() < 2 * static_cast<size_t>(idle_count)) {
          fail("only " + std::to_string(idle.size()) + " idle connections could be opened");
        }
        std::this_thread::sleep_for(kIdleHold);
        const int touched = poll(idle.data(), idle.size(), 0);
        idle_held += static_cast<long>(idle.size());
        idle_touched += std::max(touched, 0);
        if (touched != 0) {
          fail(std::to_string(touched) + " idle connections were answered or closed");
        }
        for (const pollfd& entry : idle) close(entry.fd);
        break;
      }
      case kFaultKinds:
        break;
    }
    ++injected[kind];
    if (stop) break;
    pause_random(3000, 8000);
  }
  note("the load ends");
  stop = true;
  for (std::thread& client : clients) client.join();
  const double load_seconds = SecondsSince(run_start);

  // Both servers idle again: threads and descriptors back where their
  // instance started.
  const auto settle = [&](SoakServer& server) {
    const SoakServer::Instance instance = server.Current();
    PollUntil(
        [&] {
          const Usage now = Measure(instance.pid);
          return now.threads > 0 && now.threads <= instance.start.threads &&
                 now.descriptors <= instance.start.descriptors;
        },
        seconds(60));
    return Measure(instance.pid);
  };
  const Usage doorlock_after = settle(doorlock);
  const Usage member_after = settle(member);
  sampling = false;
  sampler.join();

  // ---- the proof ----
  // Door-lock answers.
  std::vector<Issue> all;
  for (auto& client : issues) all.insert(all.end(), client.begin(), client.end());
  long counts[5] = {};
  long excused = 0;
  std::vector<double> doorlock_latencies;
  for (const Issue& issue : all) {
    ++counts[issue.outcome];
    if (issue.outcome != Issue::kNotConnected) {
      doorlock_latencies.push_back(Microseconds(issue.begin, issue.end));
    }
    const bool killed = doorlock.kills().Overlaps(issue.begin, issue.end);
    if (issue.outcome == Issue::kRefused || issue.outcome == Issue::kWrong) {
      fail("issue SOAK-" + std::to_string(issue.id) + " answered \"" + issue.reply + "\"");
    } else if (issue.outcome == Issue::kUnanswered || issue.outcome == Issue::kNotConnected) {
      if (killed) {
        ++excused;
      } else {
        fail("issue SOAK-" + std::to_string(issue.id) +
             (issue.outcome == Issue::kUnanswered ? " unanswered" : " not connected") +
             " while its server ran");
      }
    }
  }
  // The journal, by registration id.
  std::map<long, std::pair<long, std::string>> rows;  // id -> (rows, card numbers)
  const std::vector<std::string> journal = postgres.Query(
      database,
      "select RegisterId, count(*), string_agg(CardNo, ',') from T_IssueCardRecord group by "
      "RegisterId");
  long journal_rows = 0;
  for (const std::string& row : journal) {
    const size_t bar1 = row.find('|'), bar2 = row.find('|', bar1 + 1);
    const std::string id = row.substr(0, bar1);
    const long count = std::atol(row.substr(bar1 + 1, bar2 - bar1 - 1).c_str());
    journal_rows += count;
    if (!id.starts_with("SOAK-")) {
      fail("a journal row for a registration id never sent: " + row);
      continue;
    }
    rows[std::atol(id.c_str() + 5)] = {count, row.substr(bar2 + 1)};
  }
  std::vector<long> lost_in_cut(long_cut_lines.size(), 0);
  long stored = 0, lost = 0, killed_with_row = 0, killed_without_row = 0;
  for (const Issue& issue : all) {
    const auto found = rows.find(issue.id);
    const long count = found == rows.end() ? 0 : found->second.first;
    const std::string name = "SOAK-" + std::to_string(issue.id);
    if (count > 1) {
      fail(name + " has " + std::to_string(count) + " journal rows");
      continue;
    }
    if (issue.outcome == Issue::kIssued) {
      if (count == 1) {
        ++stored;
        if (found->second.second != issue.card_no) {
          fail(name + " answered card " + issue.card_no + ", journalled " + found->second.second);
        }
        continue;
      }
      const long cut = long_cuts.Find(issue.begin, issue.end);
      if (cut < 0) {
        fail(name + " (card " + issue.card_no +
             ") acknowledged and not journalled, outside any "
             "long store cut");
      } else {
        ++lost;
        ++lost_in_cut[static_cast<size_t>(cut)];
      }
    } else if (issue.outcome == Issue::kUnanswered || issue.outcome == Issue::kNotConnected) {
      if (count == 1 && !doorlock.kills().Overlaps(issue.begin, issue.end)) {
        fail(name + " journalled though never acknowledged and its server not killed");
      }
      if (doorlock.kills().Overlaps(issue.begin, issue.end)) {
        (count == 1 ? killed_with_row : killed_without_row) += 1;
      }
    }
  }
  for (size_t i = 0; i < long_cut_lines.size(); ++i) {
    if (lost_in_cut[i] > long_cut_lines[i].failure_lines) {
      fail("long store cut " + std::to_string(i + 1) + ": " + std::to_string(lost_in_cut[i]) +
           " cards not journalled, but only " + std::to_string(long_cut_lines[i].failure_lines) +
           " store failure lines logged");
    }
  }
  const std::vector<std::string> room_rows =
      postgres.Query(database, "select count(*), count(distinct RoomNo) from T_Room");
  if (room_rows.size() != 1 || room_rows[0].substr(0, room_rows[0].find('|')) !=
                                   room_rows[0].substr(room_rows[0].find('|') + 1)) {
    fail("T_Room holds a room twice (rows|rooms: " +
         (room_rows.empty() ? std::string("no answer") : room_rows[0]) + ")");
  }

  // Member requests.
  for (const std::string& fault : member_card.faults) fail(fault);
  long member_excused = 0;
  for (const Failure& failure : member_card.failures) {
    if (member.kills().Overlaps(failure.begin, failure.end) ||
        card_absent.Overlaps(failure.begin, failure.end)) {
      ++member_excused;
    } else {
      fail("member " + failure.what + " while the card was there and the server ran");
    }
  }
  const Exchange final_read = Send(member.port(), kReadLine);
  if (Field(final_read.reply, "CardNo") != member_card.known) {
    fail("the card holds \"" + Field(final_read.reply, "CardNo") + "\", last read back " +
         member_card.known);
  }

  // Bad input.
  long bad_excused = 0;
  for (const auto& [server, bad] :
       {std::pair<SoakServer*, BadInput*>{&doorlock, &doorlock_bad}, {&member, &member_bad}}) {
    if (bad->answered > 0) {
      fail(std::to_string(bad->answered) + " bad lines answered by the " + server->name() +
           " server");
    }
    for (const Failure& failure : bad->failures) {
      if (server->kills().Overlaps(failure.begin, failure.end)) {
        ++bad_excused;
      } else {
        fail("bad input to the " + server->name() + " server " + failure.what);
      }
    }
  }

  // Temporary files, and the servers' usage.
  const auto check_temporary = [&](const char* when) {
    for (const std::string& dir : {doorlock_dir, member_dir}) {
      for (const std::string& name : TemporaryFiles(dir)) {
        fail(std::string("temporary file left ") + when + ": " + dir + "/" + name);
      }
    }
  };
  check_temporary("with the servers idle");
  const auto check_usage = [&](const SoakServer& server, const Usage& after) {
    const SoakServer::Instance instance = server.Current();
    if (after.threads > instance.start.threads || after.descriptors > instance.start.descriptors) {
      fail(server.name() + " server: " + std::to_string(after.threads) + " threads, " +
           std::to_string(after.descriptors) + " descriptors once idle, started with " +
           std::to_string(instance.start.threads) + " and " +
           std::to_string(instance.start.descriptors));
    }
    const long base = std::max(instance.start.rss_kb, instance.warmed ? instance.warm.rss_kb : 0);
    if (after.rss_kb > base + std::max(kRssSlackKb, base / 10)) {
      fail(server.name() + " server: VmRSS " + std::to_string(after.rss_kb) +
           " kB once idle, more than its start or warm " + std::to_string(base) + " kB + slack");
    }
  };
  check_usage(doorlock, doorlock_after);
  check_usage(member, member_after);
  const SoakServer::Instance doorlock_instance = doorlock.Current();
  const SoakServer::Instance member_instance = member.Current();
  const auto end_time = Clock::now();
  const int doorlock_exit = doorlock.Stop();
  const int member_exit = member.Stop();
  if (doorlock_exit != 0 || member_exit != 0) {
    fail("SIGTERM: door-lock server exit code " + std::to_string(doorlock_exit) +
         ", member server " + std::to_string(member_exit));
  }
  check_temporary("after the servers stopped");

  // ---- the figures ----
  std::sort(doorlock_latencies.begin(), doorlock_latencies.end());
  std::sort(member_card.latencies_us.begin(), member_card.latencies_us.end());
  utsname host{};
  uname(&host);
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
  std::printf("\n#### fault_soak --minutes %g: %s, %s (%u cores, %s %s)\n\n", minutes,
              faults.empty() ? "PASS" : "FAIL", date, std::thread::hardware_concurrency(),
              host.sysname, host.release);
  std::printf("Load %.0f s; store bounded wait %d s, connect time-out %d s, retry pause %d s.\n\n",
              load_seconds, kBoundedWaitSeconds, kConnectTimeoutSeconds, kRetryPauseSeconds);
  std::printf("| Requests | door-lock (IssueCard) | member (write + read) |\n|---|---|---|\n");
  std::printf("| sent | %zu | %ld writes, %ld reads between them |\n", all.size(),
              member_card.writes, member_card.reads);
  std::printf(
      "| answered 200 | %ld | %ld writes acknowledged, %ld of them read back; %ld reads |\n",
      counts[Issue::kIssued], member_card.acknowledged, member_card.read_back,
      member_card.reads_ok);
  std::printf("| failed while the server was killed or the card away | %ld | %ld |\n", excused,
              member_excused);
  std::printf("| p50 / p99 latency | %.1f / %.1f ms | %.1f / %.1f ms |\n",
              Percentile(doorlock_latencies, 50) / 1000, Percentile(doorlock_latencies, 99) / 1000,
              Percentile(member_card.latencies_us, 50) / 1000,
              Percentile(member_card.latencies_us, 99) / 1000);
  std::printf("| bad lines (all dropped unanswered) | %ld | %ld |\n", doorlock_bad.Total(),
              member_bad.Total());
  std::printf(
      "\nJournal: %ld rows; acknowledged cards journalled once %ld, not journalled "
      "during long cuts %ld; requests cut off by a kill %ld (journalled %ld, not %ld).\n\n",
      journal_rows, stored, lost, killed_with_row + killed_without_row, killed_with_row,
      killed_without_row);
  std::printf("| Fault | Injected |\n|---|---|\n");
  for (int kind = 0; kind < kFaultKinds; ++kind) {
    std::printf("| %s | %ld |\n", kFaultNames[kind], injected[kind]);
  }
  std::printf("| idle connections held (answered or closed: %ld) | %ld |\n", idle_touched,
              idle_held);
  std::printf("| bad-input exchanges cut off by a kill | %ld |\n\n", bad_excused);
  std::printf(
      "| Server (measured instance) | threads | descriptors | VmRSS |\n|---|---|---|---|\n");
  for (const auto& [server, instance, after] :
       {std::tuple<const SoakServer*, const SoakServer::Instance*, const Usage*>{
            &doorlock, &doorlock_instance, &doorlock_after},
        {&member, &member_instance, &member_after}}) {
    std::printf(
        "| %s, instance %d of %d, ran %s | %ld → peak %ld → %ld | %ld → peak %ld → %ld | "
        "%.1f MB, %.1f after warm-up, peak %.1f → %.1f MB |\n",
        server->name().c_str(), instance->number, server->Instances(),
        Minutes(end_time - instance->started).c_str(), instance->start.threads,
        instance->peak.threads, after->threads, instance->start.descriptors,
        instance->peak.descriptors, after->descriptors, Mb(instance->start.rss_kb),
        Mb(instance->warmed ? instance->warm.rss_kb : -1), Mb(instance->peak.rss_kb),
        Mb(after->rss_kb));
  }
  std::printf("\nresult: %s (%zu faults), %.0f s in all\n", faults.empty() ? "PASS" : "FAIL",
              faults.size(), SecondsSince(run_start));
  for (size_t i = 0; i < faults.size() && i < 50; ++i) {
    std::printf("  fault: %s\n", faults[i].c_str());
  }
  if (faults.size() > 50) std::printf("  ... and %zu more\n", faults.size() - 50);
  return faults.empty() ? 0 : 1;
}
