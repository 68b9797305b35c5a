// Limits one client cannot exhaust, through the real server: a cap on the
// open connections of one address, and a time limit for a connection to
// deliver its request line. Linux only: the second client address is
// 127.0.0.2, which Linux takes as its own.
#ifndef _WIN32

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "log/LogFile.h"
#include "reader/MifareCardFile.h"
#include "support/MemberRequests.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq::test {
namespace {

using namespace std::chrono_literals;

// Member mode on the simulated reader with a card numbered 8001, with the
// given [SysOption] lines and command-line options.
class LimitedServer {
 public:
  explicit LimitedServer(const std::string& limits, std::vector<std::string> options = {}) {
    MifareCardFile card = MifareCardFile::Blank({1, 2, 3, 4});
    card.WriteBlock(16, CardNumberBlock("8001"));
    if (!card.Save(dir.File("SimCard.mfd"))) throw std::runtime_error("no card file");
    const uint16_t port = FreePort();
    WriteOptionIni(dir.path(), port, limits);
    options.insert(options.begin(), {"--reader", "sim"});
    server.emplace(dir.path(), port, options);
  }

  uint16_t port() const { return server->port(); }

  // Log entries containing `utf8`.
  int LogEntriesWith(const std::string& utf8) const {
    int count = 0;
    for (const std::string& entry :
         LogEntries(TLogFile::FileNameFor(dir.path(), std::time(nullptr)))) {
      if (entry.find(Utf8ToLocal(utf8)) != std::string::npos) ++count;
    }
    return count;
  }

  TempDir dir;
  std::optional<ServerProcess> server;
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

// Closes the descriptors it holds.
struct Sockets {
  ~Sockets() {
    for (const int fd : fds) close(fd);
  }
  std::vector<int> fds;
};

// One address holding idle connections up to its cap has the ones beyond
// closed unanswered, while another address is served at once; a refusal is
// logged once however many there are, and the address is served again as
// soon as one of its connections closes.
TEST(ClientLimitsTest, OneAddressAtItsCapLeavesRoomForOthers) {
  constexpr int kCap = 20;
  LimitedServer server("MaxConnectionsPerClient=" + std::to_string(kCap) +
                       "\nRequestTimeoutSeconds=0\n");
  Sockets idle;
  for (int i = 0; i < kCap + 5; ++i) {
    const int fd = ConnectFrom("127.0.0.2", server.port());
    ASSERT_GE(fd, 0) << "connection " << i << " never completed";
    idle.fds.push_back(fd);
  }
  // Accepted in order: the first kCap stay open, the other five are closed.
  for (int i = kCap; i < kCap + 5; ++i) {
    EXPECT_TRUE(PeerClosed(idle.fds[i], 20s)) << "connection " << i << " beyond the cap";
  }
  for (int i = 0; i < 3; ++i) {
    const MemberAnswer answer = SendMemberRequest(server.port(), ReadMemberCardLine());
    EXPECT_EQ(answer.code, "200");
    EXPECT_EQ(answer.card_no, "8001");
  }
  for (int i = 0; i < kCap; ++i) {
    EXPECT_FALSE(PeerClosed(idle.fds[i], 0ms)) << "connection " << i << " within the cap";
  }
  const std::optional<Reply> refused =
      RequestBetween("127.0.0.2", "127.0.0.1", server.port(), ReadMemberCardLine());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->bytes, "") << "a request beyond the cap is not answered";

  // One closes: the address has room for one more.
  close(idle.fds[0]);
  idle.fds.erase(idle.fds.begin());
  std::optional<Reply> served;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!(served && !served->bytes.empty()) && std::chrono::steady_clock::now() < deadline) {
    served = RequestBetween("127.0.0.2", "127.0.0.1", server.port(), ReadMemberCardLine());
  }
  ASSERT_TRUE(served);
  EXPECT_NE(served->bytes.find("<CardNo>8001</CardNo>"), std::string::npos) << served->bytes;

  EXPECT_EQ(
      server.LogEntriesWith("拒绝来自 127.0.0.2 的连接：已达 MaxConnectionsPerClient 上限 20"), 1);
  EXPECT_EQ(server.LogEntriesWith("拒绝来自 127.0.0.1"), 0);
}

// A connection that has not delivered its line when its time is up is
// closed unanswered; a line that arrives in pieces within the time is
// answered. The command line's limit takes the place of the file's.
TEST(ClientLimitsTest, ALineNotDeliveredInTimeIsClosedUnanswered) {
  LimitedServer server("RequestTimeoutSeconds=0\n", {"--request-timeout=2"});
  Sockets peers;
  const int silent = ConnectFrom("127.0.0.1", server.port());
  const int partial = ConnectFrom("127.0.0.1", server.port());
  const int paced = ConnectFrom("127.0.0.1", server.port());
  for (const int fd : {silent, partial, paced}) {
    ASSERT_GE(fd, 0);
    peers.fds.push_back(fd);
  }
  const std::string line = ReadMemberCardLine() + "\n";
  ASSERT_EQ(send(partial, line.data(), 10, MSG_NOSIGNAL), 10);
  // The paced peer sends its line in three pieces, pausing between them.
  for (size_t at = 0; at < line.size(); at += line.size() / 3 + 1) {
    const std::string piece = line.substr(at, line.size() / 3 + 1);
    ASSERT_EQ(send(paced, piece.data(), piece.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(piece.size()));
    std::this_thread::sleep_for(300ms);
  }
  const std::string answer = ReadUntilClosed(paced);
  EXPECT_NE(answer.find("<CardNo>8001</CardNo>"), std::string::npos) << answer;

  for (const int fd : {silent, partial}) {
    EXPECT_TRUE(PeerClosed(fd, 20s));
    char byte = 0;
    EXPECT_LE(recv(fd, &byte, 1, MSG_DONTWAIT), 0) << "closed without an answer";
  }
  // Nothing is logged for a connection that never sent its line.
  EXPECT_EQ(server.LogEntriesWith("ReadMemberCard"), 1);
}

}  // namespace
}  // namespace kq::test

#endif  // _WIN32
