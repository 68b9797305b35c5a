// Faults injected into real processes: killed while saving settings, a log
// that cannot be written, peers that reset their connection, a stop under
// load. None may lose data or crash the server.
#include <gtest/gtest.h>
#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/LogFile.h"
#include "reader/MifareCardFile.h"
#include "settings/Option.h"
#include "support/MemberRequests.h"
#include "support/TestSupport.h"

namespace kq::test {
namespace {

using namespace std::chrono_literals;

// Connections of the test's own, on one I/O context.
asio::io_context io;

// A connection that ends with a reset (RST) rather than an orderly close.
void Reset(asio::ip::tcp::socket& socket) {
  asio::error_code error;
  socket.set_option(asio::socket_base::linger(true, 0), error);
  socket.close(error);
}

// A connection to 127.0.0.1:port; nullopt when it cannot be made.
std::optional<asio::ip::tcp::socket> Connect(uint16_t port) {
  asio::ip::tcp::socket socket(io);
  asio::error_code error;
  socket.connect({asio::ip::address_v4::loopback(), port}, error);
  if (error) return std::nullopt;
  return socket;
}

// Sends all of `bytes`; false on an error.
bool Send(asio::ip::tcp::socket& socket, const std::string& bytes) {
  asio::error_code error;
  return asio::write(socket, asio::buffer(bytes), error) == bytes.size() && !error;
}

class MemberServerTest : public ::testing::Test {
 protected:
  MemberServerTest() {
    MifareCardFile card = MifareCardFile::Blank({1, 2, 3, 4});
    card.WriteBlock(16, CardNumberBlock("8001"));
    EXPECT_TRUE(card.Save(dir_.File("SimCard.mfd")));
  }

  void Start(std::vector<std::string> extra = {}) {
    const uint16_t port = FreePort();
    WriteOptionIni(dir_.path(), port);
    std::vector<std::string> args = {"--reader", "sim"};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<ServerProcess>(dir_.path(), port, args);
  }

  MemberAnswer ReadCard() { return SendMemberRequest(server_->port(), ReadMemberCardLine()); }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

// Killed at random points of a save, the settings file is always the old or
// the new version, and at most one temporary file is left beside it.
TEST(SettingsFaultTest, KilledWhileSavingLeavesTheOldOrTheNewVersion) {
  TempDir dir;
  const std::string ini = dir.File("Option.ini");
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    Process saver(BinaryPath("tests/settings_saver"), {ini});
    // Kill it as soon as it reports a number of saves that varies per round:
    // the kill lands somewhere in the save after it.
    ASSERT_TRUE(saver.WaitForStdout("saved " + std::to_string(round % 7 + 1) + "\n"))
        << saver.Stderr();
    saver.Signal(SIGKILL);
    saver.Wait();

    TOption option(ini);
    option.Load();
    const bool even = option.PortName.Get() == "USB2" && option.Sector.Get() == 6;
    const bool odd = option.PortName.Get() == "COM3" && option.Sector.Get() == 9;
    EXPECT_TRUE(even || odd) << ReadFile(ini);
    EXPECT_EQ(option.CardTypeName.Get(), "Mifare1");
    const std::vector<std::string> entries = DirectoryEntries(dir.path());
    EXPECT_LE(entries.size(), 2u) << "temporary files pile up: " << testing::PrintToString(entries);
  }
}

#ifndef _WIN32
// A code-page converter that cannot be made (glibc pointed at a module list
// whose CP936 module is missing) ends the server with one line and exit code
// 1, not with the runtime's abort.
TEST(StartupFaultTest, ConverterThatCannotBeMadeEndsWithOneLine) {
  TempDir dir;
  WriteFile(dir.File("gconv-modules"),
            "alias CP936// NOPE//\nmodule NOPE// INTERNAL NOPE 1\nmodule INTERNAL NOPE// NOPE 1\n");
  Process server(BinaryPath("kqinterface"),
                 {"--headless", "--data-dir", dir.path(), "--reader", "sim"},
                 {"GCONV_PATH=" + dir.path()});
  EXPECT_EQ(server.Wait(), 1);
  const std::string err = server.Stderr();
  EXPECT_TRUE(err.starts_with("kqinterface: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}
#endif

// A log that cannot be written (its name is taken by a directory) costs the
// log entries, never the requests.
TEST_F(MemberServerTest, RequestsAreServedWhenTheLogCannotBeWritten) {
  ASSERT_TRUE(
      std::filesystem::create_directory(TLogFile::FileNameFor(dir_.path(), std::time(nullptr))));
  Start();
  const MemberAnswer answer = ReadCard();
  EXPECT_EQ(answer.code, "200");
  EXPECT_EQ(answer.card_no, "8001");
  EXPECT_EQ(server_->Stop(), 0);
}

// Peers that reset the connection in the middle of their line, or right
// after sending it (the response then meets a reset), end only their own
// connection.
TEST_F(MemberServerTest, PeersResettingMidLineOrMidResponse) {
  Start();
  for (int i = 0; i < 20; ++i) {
    std::optional<asio::ip::tcp::socket> mid_line = Connect(server_->port());
    ASSERT_TRUE(mid_line);
    ASSERT_TRUE(Send(*mid_line, "<Req type=\"Read"));
    Reset(*mid_line);

    std::optional<asio::ip::tcp::socket> mid_response = Connect(server_->port());
    ASSERT_TRUE(mid_response);
    ASSERT_TRUE(Send(*mid_response, ReadMemberCardLine() + "\n"));
    Reset(*mid_response);
  }
  const MemberAnswer answer = ReadCard();
  EXPECT_EQ(answer.code, "200");
  EXPECT_EQ(answer.card_no, "8001");
  EXPECT_EQ(server_->Stop(), 0);
}

// Stopped while idle connections are open and requests stream in: the stop
// ends in order, with the stop message, and the card is whole.
TEST_F(MemberServerTest, StopWithIdleConnectionsAndRequestsInFlight) {
  Start({"--stop-wait", "1000"});
  std::vector<std::optional<asio::ip::tcp::socket>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(Connect(server_->port()));
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; !stop.load(); ++i) {
        const Reply reply =
            Request(server_->port(), WriteMemberCardLine(std::to_string(c * 10000 + i)));
        if (ResponseField(reply.bytes, "ResultCode") == "200") ++answered;
      }
    });
  }
  while (answered.load() < 20) std::this_thread::yield();
  const std::optional<int> code = server_->Stop();
  stop = true;
  for (std::thread& client : clients) client.join();
  idle.clear();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << server_->process().Stderr();
  EXPECT_NE(server_->process().Stdout().find("接口监听服务器已经停止。"), std::string::npos)
      << server_->process().Stdout() << server_->process().Stderr();
  EXPECT_TRUE(MifareCardFile::Load(dir_.File("SimCard.mfd")));
}

}  // namespace
}  // namespace kq::test
