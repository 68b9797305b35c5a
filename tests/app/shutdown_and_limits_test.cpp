// The server process at its limits: out of file descriptors, and stopped
// while a request hangs in the card reader.
#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/CommandLine.h"
#include "log/LogFile.h"
#include "net/RequestListener.h"
#include "reader/MifareCardFile.h"
#include "support/HungReader.h"
#include "support/MemberRequests.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq::test {
namespace {

using namespace std::chrono_literals;

TEST(StopWaitTest, TheProductWaitsFiveSeconds) {
  EXPECT_EQ(TRequestListener::kStopWait, 5000ms);
  const auto line = ParseCommandLine(0, nullptr, "/tmp/");
  EXPECT_EQ(std::get<CommandLine>(line).startup.stop_wait, 5000ms);
  const char* args[] = {"--stop-wait", "250"};
  EXPECT_EQ(std::get<CommandLine>(ParseCommandLine(2, args, "/tmp/")).startup.stop_wait, 250ms);
}

// Linux only: Windows has no limit on open descriptors to run out of, and
// no prlimit; the hung read is on a named FIFO (mkfifo).
#ifndef _WIN32

// A connection to 127.0.0.1:port that does not wait for the handshake (the
// server may be out of descriptors, its backlog full); -1 when no socket
// could be made.
int ConnectWithoutWaiting(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return fd;
}

// With its descriptors nearly used up, the server keeps its connections,
// says so once in the log, and accepts again as soon as some close.
TEST(DescriptorLimitTest, AcceptingPausesAtTheLimitAndResumesWhenConnectionsClose) {
  TempDir dir;
  const std::string card = dir.File("SimCard.mfd");
  MifareCardFile blank = MifareCardFile::Blank({1, 2, 3, 4});
  blank.WriteBlock(16, CardNumberBlock("8001"));
  ASSERT_TRUE(blank.Save(card));
  // 64 descriptors: the server keeps at most 32 connections. It is started
  // through prlimit, so it is sure to listen on its port only once it says
  // so itself (another test may take the port first: then another one).
  uint16_t port = 0;
  std::unique_ptr<Process> started;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    port = FreePort();
    WriteOptionIni(dir.path(), port);
    auto server = std::make_unique<Process>(
        "/usr/bin/prlimit",
        std::vector<std::string>{"--nofile=64:64", BinaryPath("kqinterface"), "--headless",
                                 "--data-dir", dir.path(), "--reader", "sim", "--sim-card", card});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ProcessListensOn(server->pid(), port) &&
           server->Stderr().find("Could not bind") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    if (ProcessListensOn(server->pid(), port)) started = std::move(server);
  }
  ASSERT_TRUE(started) << "the server never listened on a port of its own";
  Process& server = *started;

  std::vector<int> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(ConnectWithoutWaiting(port));
  ASSERT_TRUE(WaitForLogEntry(dir.path(), "暂停接受新连接"));

  // The first ones were accepted; the rest wait in the backlog.
  for (int i = 0; i < 30; ++i) ::close(idle[i]);
  const MemberAnswer answer = SendMemberRequest(port, ReadMemberCardLine());
  EXPECT_EQ(answer.code, "200");
  EXPECT_EQ(answer.card_no, "8001");
  EXPECT_EQ(LogEntriesWith(dir.path(), "暂停接受新连接"), 1) << "one line per episode";

  for (size_t i = 30; i < idle.size(); ++i) ::close(idle[i]);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

// A request that hangs in the reader (its card file is a named pipe nobody
// writes) must not hold up the stop: after the stop wait the reader is left
// as it is, and the process ends at once, also when the request then goes on
// while the process is ending.
TEST(ShutdownTest, AHungReaderCallNeverHoldsUpTheStop) {
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "request released as the process ends" : "request never released");
    ServerWithHungRead hung;
    ASSERT_TRUE(hung.Start());
    const TempDir& dir = hung.dir;
    ServerProcess& server = *hung.server;
    std::thread& client = hung.client;
    server.process().Signal(SIGTERM);
    if (release) {
      // The card arrives: the hung request goes on while the process ends.
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (server.process().Stderr().find("Terminate Thread Timeout") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      // Nobody may wait on the pipe any more: the process may have ended.
      (void)hung.Release("");
    }
    const std::optional<int> code = server.process().Wait(20s);
    ASSERT_TRUE(code) << "the stop hung";
    EXPECT_EQ(*code, 0) << server.process().Stderr();
    EXPECT_NE(server.process().Stderr().find("Terminate Thread Timeout"), std::string::npos);
    client.join();
    if (!release) {
      EXPECT_EQ(LogEntriesWith(dir.path(), "读卡器操作未结束，未关闭读卡器"), 1);
    }
  }
}

// SIGTERM and SIGINT go to one place by design: every thread of the server
// blocks them and none has a handler, so the one thread that takes them from
// its signal descriptor stops the server whichever thread the kernel would
// have picked (under ThreadSanitizer, a handler picked for a thread waiting
// in a raw system call never ran). Checked while a request hangs in the
// reader and idle connections are open, for each signal.
TEST(ShutdownTest, StopSignalsAreTakenByOneThreadAloneWhileOthersAreBusy) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
    ServerWithHungRead hung;
    ASSERT_TRUE(hung.Start());
    ServerProcess& server = *hung.server;
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(ConnectWithoutWaiting(server.port()));

    EXPECT_EQ(StopSignalTakers(server.process().pid()), std::vector<std::string>{});
    server.process().Signal(signal_number);
    const std::optional<int> code = server.process().Wait(20s);
    ASSERT_TRUE(code) << "the stop hung";
    EXPECT_EQ(*code, 0) << server.process().Stderr();
    hung.client.join();
    for (const int socket : idle) ::close(socket);
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace kq::test
