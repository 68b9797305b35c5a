// Re-reading Option.ini while serving, through the real server: SIGHUP, the
// operation log's account of it, and what clients see before and after.
// Linux only: SIGHUP, and the second client address 127.0.0.2, which Linux
// takes as its own.
#ifndef _WIN32

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reader/MifareCardFile.h"
#include "support/HungReader.h"
#include "support/MemberRequests.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq::test {
namespace {

using namespace std::chrono_literals;

constexpr char kReloadFailed[] = "重新读取 Option.ini 失败，全部设置保持运行中的值：";

// Whether `entry` (GBK) is the line that closes a reload's lines.
bool ClosesReload(const std::string& entry) {
  for (const char* closing : {"重新读取 Option.ini：已生效：",
                              "重新读取 Option.ini：运行中可更改的设置没有变化", kReloadFailed}) {
    if (entry.find(Utf8ToLocal(closing)) != std::string::npos) return true;
  }
  return false;
}

// Sends SIGHUP to `server` and returns the operation log entries of `dir`
// written since the cursor's last look, up to the line that closes the
// reload (UTF-8); empty when no reload was logged within 20 s.
std::vector<std::string> ReloadAndRead(ServerProcess& server, DataDirLogCursor& log) {
  log.New();
  server.process().Signal(SIGHUP);
  std::vector<std::string> entries;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& entry : log.New()) {
      entries.push_back(LocalToUtf8(entry));
      if (ClosesReload(entry)) return entries;
    }
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

bool HasEntry(const std::vector<std::string>& entries, const std::string& utf8) {
  for (const std::string& entry : entries) {
    if (entry.find(utf8) != std::string::npos) return true;
  }
  return false;
}

// Member mode on the simulated reader with a card numbered 8001; Option.ini
// holds the given lines after the port.
class ReloadableServer {
 public:
  explicit ReloadableServer(const std::string& settings, std::vector<std::string> options = {}) {
    MifareCardFile card = MifareCardFile::Blank({1, 2, 3, 4});
    card.WriteBlock(16, CardNumberBlock("8001"));
    if (!card.Save(dir.File("SimCard.mfd"))) throw std::runtime_error("no card file");
    const uint16_t port = FreePort();
    WriteOptionIni(dir.path(), port, settings);
    options.insert(options.begin(), {"--reader", "sim"});
    server.emplace(dir.path(), port, options);
  }

  uint16_t port() const { return server->port(); }

  // Option.ini rewritten with the serving port and `settings`, then a
  // reload; the log entries it wrote (UTF-8).
  std::vector<std::string> Reload(const std::string& settings) {
    WriteOptionIni(dir.path(), port(), settings);
    return ReloadAndRead(*server, log);
  }

  // Whether a read request from `from` is answered with the card.
  bool Served(const std::string& from) {
    const std::optional<Reply> reply =
        RequestBetween(from, "127.0.0.1", port(), ReadMemberCardLine());
    return reply && reply->bytes.find("<CardNo>8001</CardNo>") != std::string::npos;
  }
  // Whether a read request from `from` is closed unanswered.
  bool Refused(const std::string& from) {
    const std::optional<Reply> reply =
        RequestBetween(from, "127.0.0.1", port(), ReadMemberCardLine());
    return reply && reply->closed && reply->bytes.empty();
  }

  TempDir dir;
  std::optional<ServerProcess> server;
  DataDirLogCursor log{dir.path()};
};

// What arrives on `fd` until the peer closes (or 20 s pass).
std::string ReadUntilClosed(int fd) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    char chunk[512];
    const ssize_t count = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (count <= 0) break;
    bytes.append(chunk, static_cast<size_t>(count));
  }
  return bytes;
}

// Sends a read request on the open connection `fd` and returns the answer.
std::string AskOn(int fd) {
  const std::string line = ReadMemberCardLine() + "\n";
  if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    return "";
  }
  return ReadUntilClosed(fd);
}

// Closes the descriptors it holds.
struct Sockets {
  ~Sockets() {
    for (const int fd : fds) close(fd);
  }
  std::vector<int> fds;
};

// A changed allow-list admits and refuses new connections at once; a
// connection accepted before the reload is still served.
TEST(ReloadTest, AllowedClientsChangeForNewConnections) {
  ReloadableServer server("AllowedClients=127.0.0.1\r\n");
  Sockets held;
  held.fds.push_back(ConnectFrom("127.0.0.1", server.port()));
  ASSERT_GE(held.fds.back(), 0);
  // Refused when accepted, after the held one (peers are accepted in the
  // order they connected): the held one was accepted before the reload.
  EXPECT_TRUE(server.Refused("127.0.0.2"));

  const std::vector<std::string> entries = server.Reload("AllowedClients=127.0.0.2\r\n");
  ASSERT_FALSE(entries.empty()) << "no reload was logged";
  EXPECT_EQ(entries.back(), "重新读取 Option.ini：已生效：AllowedClients=127.0.0.2");
  EXPECT_FALSE(HasEntry(entries, "需重新启动")) << "nothing needs a restart";
  EXPECT_TRUE(server.server->process().WaitForStdout(
      "重新读取 Option.ini：已生效：AllowedClients=127.0.0.2\n"))
      << "standard output (the journal) shows the reload too";

  EXPECT_TRUE(server.Served("127.0.0.2"));
  EXPECT_TRUE(server.Refused("127.0.0.1"));
  EXPECT_NE(AskOn(held.fds.back()).find("<CardNo>8001</CardNo>"), std::string::npos)
      << "the connection accepted before the reload was not served";
  EXPECT_EQ(server.server->Stop(), 0);
}

// Keys that need a restart keep their running value and are named, once,
// by name only; the keys that change while serving change beside them, the
// log's upkeep at once.
TEST(ReloadTest, SettingsThatNeedARestartKeepTheirRunningValue) {
  ReloadableServer server("");
  WriteFile(server.dir.File("20200101.LOG"), "2020-01-01 08:00:00 old\r\n");
  const uint16_t new_port = FreePort();
  const std::string edited =
      "[SysOption]\r\nPassword=n3u-geheim\r\nMemberPortNo=" + std::to_string(new_port) +
      "\r\nLogKeepDays=3\r\nLogGuestData=masked\r\n"
      "[MemberOption]\r\nSector=5\r\n";
  WriteFile(server.dir.File("Option.ini"), edited);
  const std::vector<std::string> entries = ReloadAndRead(*server.server, server.log);
  ASSERT_FALSE(entries.empty()) << "no reload was logged";
  EXPECT_TRUE(HasEntry(entries, "已删除 1 个超过 3 天的日志文件"));
  EXPECT_FALSE(FileExists(server.dir.File("20200101.LOG")));
  EXPECT_TRUE(HasEntry(
      entries, "重新读取 Option.ini：以下设置需重新启动才生效：Password、MemberPortNo、Sector"))
      << ::testing::PrintToString(entries);
  EXPECT_EQ(entries.back(), "重新读取 Option.ini：已生效：LogKeepDays=3；LogGuestData=masked");
  EXPECT_EQ(LogEntriesWith(server.dir.path(), "需重新启动"), 1);
  EXPECT_EQ(LogEntriesWith(server.dir.path(), "n3u-geheim"), 0) << "a password was logged";

  EXPECT_TRUE(server.Served("127.0.0.1")) << "the old port no longer serves";
  EXPECT_FALSE(PortAcceptsConnections(new_port));

  // Nothing new: said so, and the keys still waiting for a restart again.
  const std::vector<std::string> again = ReloadAndRead(*server.server, server.log);
  ASSERT_FALSE(again.empty()) << "no reload was logged";
  EXPECT_EQ(again.back(), "重新读取 Option.ini：运行中可更改的设置没有变化");
  EXPECT_TRUE(HasEntry(again, "以下设置需重新启动才生效：Password、MemberPortNo、Sector"))
      << ::testing::PrintToString(again);
  EXPECT_EQ(server.server->Stop(), 0);
}

// A file that cannot be used changes nothing: one line says why, the
// running allow-list still holds (a missing file must not let everyone in),
// and a live key the broken file also changed is changed only by the next
// good reload.
TEST(ReloadTest, ABrokenFileKeepsEveryRunningValue) {
  struct Case {
    const char* name;
    void (*breaks)(const std::string& option_ini);
    const char* why;
  };
  const Case cases[] = {
      {"a list that is not understood",
       [](const std::string& path) {
         WriteFile(path,
                   "[SysOption]\r\nAllowedClients=127.0.0.1, 10.0.0.0/33\r\n"
                   "LogKeepDays=3\r\n");
       },
       "AllowedClients: '10.0.0.0/33' is not an address or a network"},
      {"no file", [](const std::string& path) { std::remove(path.c_str()); }, "不存在"},
      {"a folder in its place",
       [](const std::string& path) {
         std::remove(path.c_str());
         mkdir(path.c_str(), 0700);
       },
       "Cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReloadableServer server("AllowedClients=127.0.0.1\r\n");
    const std::string option_ini = server.dir.File("Option.ini");
    c.breaks(option_ini);
    const std::vector<std::string> entries = ReloadAndRead(*server.server, server.log);
    ASSERT_FALSE(entries.empty()) << "no reload was logged";
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.back().rfind(kReloadFailed, 0), 0u) << entries.back();
    EXPECT_NE(entries.back().find(c.why), std::string::npos) << entries.back();
    EXPECT_TRUE(server.Refused("127.0.0.2"));
    EXPECT_TRUE(server.Served("127.0.0.1"));

    rmdir(option_ini.c_str());
    const std::vector<std::string> mended =
        server.Reload("AllowedClients=127.0.0.1\r\nLogKeepDays=3\r\n");
    ASSERT_FALSE(mended.empty()) << "no reload was logged";
    EXPECT_EQ(mended.back(), "重新读取 Option.ini：已生效：LogKeepDays=3");
    EXPECT_EQ(server.server->Stop(), 0);
  }
}

// The connection limits apply to connections accepted after the reload: a
// new time limit closes a new idle connection, not one accepted before; a
// new cap refuses the address's connections beyond it.
TEST(ReloadTest, LimitsApplyToConnectionsAcceptedAfterTheReload) {
  ReloadableServer server("RequestTimeoutSeconds=0\r\n");
  Sockets before;
  before.fds.push_back(ConnectFrom("127.0.0.1", server.port()));
  ASSERT_GE(before.fds.back(), 0);
  // Peers are accepted and started in the order they connected: once a
  // later one is served, this one was accepted before the reload.
  ASSERT_TRUE(server.Served("127.0.0.1"));
  const std::vector<std::string> entries =
      server.Reload("RequestTimeoutSeconds=1\r\nMaxConnectionsPerClient=2\r\n");
  ASSERT_FALSE(entries.empty()) << "no reload was logged";
  EXPECT_EQ(entries.back(),
            "重新读取 Option.ini：已生效：RequestTimeoutSeconds=1；MaxConnectionsPerClient=2");

  Sockets after;
  for (int i = 0; i < 3; ++i) {
    after.fds.push_back(ConnectFrom("127.0.0.2", server.port()));
    ASSERT_GE(after.fds.back(), 0);
  }
  ASSERT_TRUE(WaitForLogEntry(server.dir.path(),
                              "拒绝来自 127.0.0.2 的连接：已达 MaxConnectionsPerClient 上限 2"));
  for (const int fd : after.fds) EXPECT_TRUE(PeerClosed(fd, 20s));
  EXPECT_FALSE(PeerClosed(before.fds.back(), 0ms)) << "the time limit reached back";
  EXPECT_NE(AskOn(before.fds.back()).find("<CardNo>8001</CardNo>"), std::string::npos);
  EXPECT_EQ(server.server->Stop(), 0);
}

// A value given on the command line keeps winning over the file, as at
// start-up, and the line says so.
TEST(ReloadTest, TheCommandLineKeepsWinning) {
  ReloadableServer server("", {"--max-connections-per-client", "1"});
  const std::vector<std::string> entries =
      server.Reload("MaxConnectionsPerClient=5\r\nLogRollsDaily=1\r\n");
  ASSERT_FALSE(entries.empty()) << "no reload was logged";
  EXPECT_EQ(
      entries.back(),
      "重新读取 Option.ini：已生效：LogRollsDaily=1（以命令行为准：MaxConnectionsPerClient）");
  Sockets held;
  held.fds.push_back(ConnectFrom("127.0.0.2", server.port()));
  ASSERT_GE(held.fds.back(), 0);
  EXPECT_TRUE(server.Refused("127.0.0.2"));
  EXPECT_EQ(server.server->Stop(), 0);
}

// A request held at the card reader while the settings are reloaded (its
// client no longer allowed, a time limit set) is answered once the card
// arrives: a reload never cuts a request in flight.
TEST(ReloadTest, ARequestHeldAtTheReaderIsAnsweredAcrossAReload) {
  ServerWithHungRead hung;
  ASSERT_TRUE(hung.Start("AllowedClients=127.0.0.1\r\n"));
  DataDirLogCursor log(hung.dir.path());
  WriteOptionIni(hung.dir.path(), hung.server->port(),
                 "AllowedClients=127.0.0.2\r\nRequestTimeoutSeconds=1\r\n");
  const std::vector<std::string> entries = ReloadAndRead(*hung.server, log);
  ASSERT_FALSE(entries.empty()) << "no reload was logged";
  EXPECT_EQ(entries.back(),
            "重新读取 Option.ini：已生效：AllowedClients=127.0.0.2；RequestTimeoutSeconds=1");
  EXPECT_TRUE(ThreadWaitsInOpen(hung.server->process().pid())) << "the read no longer waits";

  ASSERT_TRUE(hung.Release("8001"));
  hung.client.join();
  EXPECT_NE(hung.reply.bytes.find("<CardNo>8001</CardNo>"), std::string::npos) << hung.reply.bytes;
  EXPECT_EQ(hung.server->Stop(), 0);
}

}  // namespace
}  // namespace kq::test

#endif  // _WIN32
