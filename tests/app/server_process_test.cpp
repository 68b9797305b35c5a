// The kqinterface program as a whole: command line, headless start-up and
// shutdown on signals, in a temporary data directory.
#include <gtest/gtest.h>
#include <asio.hpp>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "log/LogFile.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq::test {
namespace {

const std::string kStart = "会员卡接口监听服务器已经启动...\n";
const std::string kStop = "接口监听服务器已经停止。\n";
const std::string kReadRequest = R"(<Req type="ReadMemberCard"><V>0</V><V>1</V></Req>)";

std::string TodaysLogPath(const TempDir& dir) {
  return TLogFile::FileNameFor(dir.path(), std::time(nullptr));
}

std::string TodaysLog(const TempDir& dir) { return ReadFile(TodaysLogPath(dir)); }

TEST(CommandLineTest, HelpAndVersionExitZero) {
  const RunResult help = test::Run(BinaryPath("kqinterface"), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--data-dir DIR"), std::string::npos);
  EXPECT_NE(help.out.find("--reader vendor|sim|pcsc"), std::string::npos);
  EXPECT_NE(help.out.find("--pcsc-reader TEXT"), std::string::npos);
  EXPECT_NE(help.out.find("--store URL"), std::string::npos);
  EXPECT_NE(help.out.find("--listen ADDRESS"), std::string::npos);
  EXPECT_NE(help.out.find("--mode MODE           member (default), doorlock or police\n"),
            std::string::npos);
  const RunResult version = test::Run(BinaryPath("kqinterface"), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "kqinterface 1.0.0.0\n");
}

TEST(CommandLineTest, BadArgumentsGiveOneLineNamingThemAndExitTwo) {
  const struct {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"--headless", "--data-dir"}, "--data-dir"},
      {{"--mode", "kitchen"}, "kitchen"},
      {{"--reader", "serial"}, "serial"},
#ifndef KQ_WITH_PCSC
      {{"--reader", "pcsc"}, "pcsc"},
#endif
      {{"--pcsc-reader"}, "--pcsc-reader"},
      {{"--pcsc-reader", "", "--reader", "pcsc"}, "--pcsc-reader"},
      {{"--pcsc-reader", "ACR122"}, "--pcsc-reader"},
      {{"--pcsc-reader", "ACR122", "--reader", "sim"}, "--pcsc-reader"},
      {{"extra"}, "extra"},
      {{"--mode", "doorlock", "--device", "encoder"}, "encoder"},
      {{"--device", "sim"}, "member"},
      // The reader options belong to member-card mode.
      {{"--mode", "doorlock", "--device", "sim", "--reader", "sim"}, "doorlock"},
      {{"--mode", "police", "--device", "sim", "--sim-card", "card.mfd"}, "police"},
      {{"--mode", "police", "--device", "sim", "--reader-lib", "x.so"}, "--reader-lib"},
      {{"--mode", "doorlock", "--device", "sim", "--pcsc-reader", "ACR"}, "--pcsc-reader"},
      {{"--mode", "doorlock", "--device", "sim", "--device-lib", "x.so"}, "--device-lib"},
      {{"--mode", "doorlock", "--device-lib", "/nonexistent/liblock.so"},
       "/nonexistent/liblock.so"},
      {{"--store"}, "--store"},
      {{"--store", "Client.db"}, "--store"},
      {{"--store", "sqlite:"}, "--store"},
      {{"--store", "mysql://kqdesk@db/doorlock"}, "--store"},
      // Passwords come from the password file only, and are never repeated.
      {{"--store", "postgresql://kqdesk:Sesame42@db/doorlock"}, "password"},
      {{"--store", "postgresql://kqdesk@db/doorlock?password=Sesame42"}, "password"},
      {{"--listen"}, "--listen"},
      {{"--listen", ""}, "--listen"},
      {{"--listen", "localhost"}, "localhost"},
      {{"--listen", "127.1"}, "127.1"},
      {{"--listen", "10.0.0.0/8"}, "10.0.0.0/8"},
      {{"--listen", "[::1]"}, "[::1]"},
      // The same options after '=': the value, or the option when it needs one.
      {{"--mode=kitchen"}, "kitchen"},
      {{"--mode="}, "--mode"},
      {{"--listen=localhost"}, "localhost"},
      {{"--store=postgresql://kqdesk:Sesame42@db/doorlock"}, "password"},
      {{"--bogus=1"}, "--bogus=1"},
      // A flag takes no value.
      {{"--headless=1"}, "--headless"},
      {{"--check-config=yes"}, "--check-config"},
      {{"--help=1"}, "--help"},
      {{"--log-guest-data", "hidden"}, "hidden"},
      {{"--log-guest-data="}, "--log-guest-data"},
  };
  for (const auto& c : cases) {
    const RunResult result = test::Run(BinaryPath("kqinterface"), c.args);
    EXPECT_EQ(result.exit_code, 2) << c.named;
    EXPECT_EQ(result.out, "") << c.named;
    EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.find("Sesame42"), std::string::npos) << result.err;
  }
  EXPECT_EQ(test::Run(BinaryPath("kqinterface"), {"--listen", "localhost"}).err,
            "kqinterface: invalid value 'localhost' for --listen (an IPv4 or IPv6 address)\n");
  EXPECT_EQ(test::Run(BinaryPath("kqinterface"), {"--headless=1"}).err,
            "kqinterface: option --headless takes no value\n");
}

class HeadlessServerTest : public ::testing::Test {
 protected:
  TempDir dir;
  uint16_t port = FreePort();
};

TEST_F(HeadlessServerTest, StartsServesAndStopsInOrderOnSigterm) {
  WriteOptionIni(dir.path(), port);
  ServerProcess server(dir.path(), port,
                       {"--reader", "vendor", "--reader-lib", "/nonexistent/libdcrf32.so"});
  EXPECT_TRUE(server.process().WaitForStdout(kStart));

  // No reader: the card request fails and is answered "500".
  const Reply reply = Request(server.port(), kReadRequest);
  EXPECT_NE(reply.bytes.find("<ResultCode>500</ResultCode>"), std::string::npos);

  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(WithoutStartLine(server.process().Stdout()), kStart + kStop);
  EXPECT_FALSE(PortAcceptsConnections(server.port()));
  // Settings are never written by start-up or shutdown: the file is as
  // written for the port served.
  TempDir written;
  WriteOptionIni(written.path(), server.port());
  EXPECT_EQ(ReadFile(dir.File("Option.ini")), ReadFile(written.File("Option.ini")));
  // The reader was opened once at start-up (and failed), the request logged.
  const std::string log = TodaysLog(dir);
  EXPECT_NE(log.find(Utf8ToLocal("卡设备打开失败:COM1")), std::string::npos);
  EXPECT_NE(log.find(Utf8ToLocal("读卡失败")), std::string::npos);
}

// (On Windows, PcscEndToEndTest.ServiceNotRunningWhenTheServerStarts.)
#if defined(KQ_WITH_PCSC) && !defined(_WIN32)
TEST_F(HeadlessServerTest, PcscReaderThatCannotOpenIsReportedAndRequestsFail) {
  WriteOptionIni(dir.path(), port);
  // Nothing listens on this socket: no pcscd, whether or not one runs here.
  ServerProcess server(dir.path(), port, {"--reader", "pcsc", "--pcsc-reader", "ACR122"},
                       /*wait_for_port=*/true, {"PCSCLITE_CSOCK_NAME=" + dir.File("pcscd.comm")});
  const Reply reply = Request(server.port(), kReadRequest);
  EXPECT_NE(reply.bytes.find("<ResultCode>500</ResultCode>"), std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(WithoutStartLine(server.process().Stdout()), kStart + kStop);
  EXPECT_EQ(server.process().Stderr(), "pcsc: cannot reach pcscd (Service not available.)\n");
  EXPECT_NE(TodaysLog(dir).find(Utf8ToLocal("卡设备打开失败:COM1")), std::string::npos);
}
#endif

// Once serving, a run names what runs in one line, on standard output and in
// the operation log.
TEST_F(HeadlessServerTest, StartLineNamesModePortDataDirectoryDeviceAndStore) {
  const std::string data = dir.path() + "/";
  const std::string serving = " mode on 0.0.0.0:" + std::to_string(port) + ", data directory ";
  const struct {
    const char* name;
    std::string settings;
    std::vector<std::string> options;
    std::string line;  // after the prefix
  } cases[] = {
      {"simulated reader",
       "[SysOption]\nMemberPortNo=" + std::to_string(port),
       {"--reader", "sim"},
       "member" + serving + data + ", reader sim " + data +
           "SimCard.mfd, record store sqlite:" + data + "Client.db"},
      {"maker's library",
       "[SysOption]\nMemberPortNo=" + std::to_string(port),
       {"--reader", "vendor", "--reader-lib", "/nonexistent/libdcrf32.so"},
       "member" + serving + data +
           ", reader vendor /nonexistent/libdcrf32.so, record store sqlite:" + data + "Client.db"},
      {"no card device",
       "[SysOption]\nMemberPortNo=" + std::to_string(port) + "\n[MemberOption]\nCardTypeName=Other",
       {"--reader", "sim"},
       "member" + serving + data +
           ", no card device (CardTypeName is not Mifare1), record store sqlite:" + data +
           "Client.db"},
      {"simulated encoder, store elsewhere",
       "[SysOption]\nDoorlockPortNo=" + std::to_string(port),
       {"--mode", "doorlock", "--device", "sim", "--store", "sqlite:" + data + "other.db"},
       "doorlock" + serving + data + ", encoder sim, record store sqlite:" + data + "other.db"},
      {"police without device",
       "[SysOption]\nPolicePortNo=" + std::to_string(port),
       {"--mode", "police"},
       "police" + serving + data + ", no ID device, record store sqlite:" + data + "Client.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File("Option.ini"), c.settings);
    ServerProcess server(dir.path(), port, c.options);
    const std::string line = kStartLinePrefix + c.line;
    EXPECT_TRUE(server.process().WaitForStdout(line + "\n")) << server.process().Stdout();
    EXPECT_EQ(server.Stop(), 0);
    const std::vector<std::string> entries = LogEntries(TodaysLogPath(dir));
    EXPECT_EQ(std::count(entries.begin(), entries.end(), Utf8ToLocal(line)), 1);
    std::filesystem::remove(TodaysLogPath(dir));
  }
  // The maker's library that cannot be loaded is named in the log at start,
  // with the loader's reason, not only blamed on each card.
  WriteOptionIni(dir.path(), port);
  ServerProcess server(dir.path(), port,
                       {"--reader", "vendor", "--reader-lib", "/nonexistent/libdcrf32.so"});
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(TodaysLog(dir).find(Utf8ToLocal(
                "读卡器不可用: reader library /nonexistent/libdcrf32.so cannot be loaded: ")),
            std::string::npos)
      << TodaysLog(dir);
}

TEST_F(HeadlessServerTest, SigintStopsToo) {
  WriteOptionIni(dir.path(), port);
  ServerProcess server(dir.path(), port, {"--reader", "sim"});
  server.process().Signal(SIGINT);
  EXPECT_EQ(server.process().Wait(), 0);
  EXPECT_EQ(WithoutStartLine(server.process().Stdout()), kStart + kStop);
}

TEST_F(HeadlessServerTest, NoSettingsFileMeansDefaultsAndNoFileCreated) {
  // Port 8883 may be taken on a developer machine; only check what does not need it.
  Process server(BinaryPath("kqinterface"),
                 {"--headless", "--data-dir", dir.path(), "--reader", "vendor", "--reader-lib",
                  "/nonexistent/libdcrf32.so"});
  ASSERT_TRUE(server.WaitForStdout(kStart));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_FALSE(FileExists(dir.File("Option.ini")));
  EXPECT_NE(TodaysLog(dir).find(Utf8ToLocal("卡设备打开失败:COM1")), std::string::npos);
}

TEST_F(HeadlessServerTest, CardTypeOtherThanMifare1MeansNoDeviceAndEveryRequestFails) {
  WriteOptionIni(dir.path(), port, "[MemberOption]\r\nCardTypeName=mifare1\r\n");
  ServerProcess server(dir.path(), port, {"--reader", "sim"});
  const Reply reply =
      Request(server.port(), R"(<Req type="WriteMemberCard"><V/><V>8001</V><V/><V/><V/></Req>)");
  EXPECT_NE(reply.bytes.find("<ResultCode>500</ResultCode>"), std::string::npos);
  EXPECT_NE(reply.bytes.find("<CardNo>8001</CardNo>"), std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
  // No device: the reader is never opened.
  EXPECT_EQ(TodaysLog(dir).find(Utf8ToLocal("卡设备打开")), std::string::npos);
}

// Without a window nobody reads an error box: a listener that cannot start
// ends the run with one line naming the port and the reason, also in the
// operation log, and exit code 3, so a service manager sees the failure.
TEST_F(HeadlessServerTest, ListenerThatCannotStartEndsTheRunWithExitCode3) {
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io, asio::ip::tcp::v4());
  asio::error_code error;
  holder.bind({asio::ip::address_v4::any(), port}, error);
  ASSERT_FALSE(error) << error.message();
  holder.listen(1, error);
  ASSERT_FALSE(error) << error.message();

  const std::string port_key = "[SysOption]\r\nMemberPortNo=" + std::to_string(port) + "\r\n";
  const struct {
    std::string name;
    std::string settings;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"port in use",
       port_key,
       {},
       "kqinterface: cannot listen on port " + std::to_string(port) +
           ": Could not bind socket. Address and port are already in use."},
      // 74419 - 65536 = 8883: refused, not wrapped.
      {"port out of range",
       "[SysOption]\r\nMemberPortNo=74419\r\n",
       {},
       "kqinterface: cannot listen on port 74419: Invalid port number 74419"},
      // Never everyone for want of a list that was not understood.
      {"AllowedClients not understood",
       "[SysOption]\r\nMemberPortNo=8883\r\nAllowedClients=127.0.0.1, 10.0.0.0/33\r\n",
       {},
       "kqinterface: cannot listen on port 8883: AllowedClients: '10.0.0.0/33' is not an "
       "address or a network"},
      // TEST-NET-1: no machine has it.
      {"address not of this machine",
       port_key,
       {"--listen", "192.0.2.1"},
       "kqinterface: cannot listen on 192.0.2.1:" + std::to_string(port) +
           ": Could not bind socket. Address 192.0.2.1 is not an address of this machine."},
      // The documentation prefix: no machine has it either.
      {"IPv6 address not of this machine",
       port_key,
       {"--listen", "2001:db8::1"},
       "kqinterface: cannot listen on [2001:db8::1]:" + std::to_string(port) +
           ": Could not bind socket. Address 2001:db8::1 is not an address of this machine."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    WriteFile(data.File("Option.ini"), c.settings);
    std::vector<std::string> args{"--headless", "--data-dir", data.path(), "--reader", "sim"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = test::Run(BinaryPath("kqinterface"), args);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.out, kStart);
    EXPECT_EQ(run.err, c.line + "\n");
    EXPECT_NE(TodaysLog(data).find(c.line + "\r\n"), std::string::npos) << TodaysLog(data);
  }
}

// AllowedClients keeps other peers out: closed unanswered, logged once an
// hour per address; the peers it names are served as ever.
TEST_F(HeadlessServerTest, AllowedClientsKeepsOtherPeersOut) {
  WriteOptionIni(dir.path(), port, "AllowedClients= 127.0.0.2 , fd00::/8\r\n");
  ServerProcess server(dir.path(), port, {"--reader", "sim"});
  for (int i = 0; i < 2; ++i) {
    const Reply refused = Request(server.port(), kReadRequest);  // from 127.0.0.1
    EXPECT_EQ(refused.bytes, "");
    EXPECT_TRUE(refused.closed);
  }
  const std::optional<Reply> allowed =
      RequestBetween("127.0.0.2", "127.0.0.1", server.port(), kReadRequest);
  ASSERT_TRUE(allowed);
  // No card on the simulated reader: the normal answer to that.
  EXPECT_NE(allowed->bytes.find("<ResultCode>500</ResultCode>"), std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(WithoutStartLine(server.process().Stdout()), kStart + kStop);

  const std::string refusal = Utf8ToLocal("拒绝来自 127.0.0.1 的连接：不在 AllowedClients 之内");
  const std::vector<std::string> entries =
      LogEntries(TLogFile::FileNameFor(dir.path(), std::time(nullptr)));
  EXPECT_EQ(std::count(entries.begin(), entries.end(), refusal), 1) << TodaysLog(dir);
  // The refused requests were never read: only the allowed one is logged.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& entry) {
                            return entry.find("ReadMemberCard") != std::string::npos;
                          }),
            1)
      << TodaysLog(dir);
}

TEST_F(HeadlessServerTest, ListenServesOnlyOnTheGivenAddress) {
  WriteOptionIni(dir.path(), port);
  ServerProcess server(dir.path(), port, {"--reader", "sim", "--listen", "127.0.0.2"});
  const std::optional<Reply> there =
      RequestBetween("127.0.0.1", "127.0.0.2", server.port(), kReadRequest);
  ASSERT_TRUE(there);
  EXPECT_NE(there->bytes.find("<ResultCode>500</ResultCode>"), std::string::npos);
  // The system refuses the other addresses: nothing listens there.
  EXPECT_FALSE(PortAcceptsConnections(server.port()));
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(WithoutStartLine(server.process().Stdout()), kStart + kStop);
  EXPECT_NE(
      server.process().Stdout().find(" mode on 127.0.0.2:" + std::to_string(server.port()) + ", "),
      std::string::npos);
}

TEST_F(HeadlessServerTest, MissingDataDirectoryIsReportedAndTheServerStillRuns) {
  const std::string missing = dir.File("absent");
  WriteOptionIni(dir.path(), port);  // not read: the data directory is another one
  Process server(BinaryPath("kqinterface"),
                 {"--headless", "--data-dir", missing, "--reader", "sim"});
  ASSERT_TRUE(server.WaitForStdout(kStart));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_NE(server.Stderr().find("does not exist"), std::string::npos);
  EXPECT_NE(server.Stderr().find(missing), std::string::npos);
}

#ifndef _WIN32
// A data directory this user may not write that holds today's log writable:
// the warning says what cannot be written, not that the log cannot, and the
// log is written. As root, the server runs as nobody to meet the read-only
// directory.
TEST_F(HeadlessServerTest, ReadOnlyDataDirectoryWithAWritableLogWarnsOfWhatIsTrue) {
  const std::string data = dir.File("data");
  std::filesystem::create_directory(data);
  WriteOptionIni(data, port);
  const std::string log = TLogFile::FileNameFor(data, std::time(nullptr));
  WriteFile(log, "");
  using std::filesystem::perms;
  std::filesystem::permissions(dir.path(),
                               perms::owner_all | perms::group_exec | perms::others_exec);
  std::filesystem::permissions(data, perms::owner_read | perms::owner_exec | perms::group_read |
                                         perms::group_exec | perms::others_read |
                                         perms::others_exec);
  std::filesystem::permissions(log, perms::owner_read | perms::owner_write | perms::group_read |
                                        perms::group_write | perms::others_read |
                                        perms::others_write);
  std::vector<std::string> command = {
      BinaryPath("kqinterface"), "--headless", "--data-dir", data, "--reader", "sim"};
  if (::geteuid() == 0) {
    // A copy that nobody may run, wherever the build tree lies.
    const std::string copy = dir.File("kqinterface");
    std::filesystem::copy_file(command.front(), copy);
    command.front() = copy;
    command.insert(command.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
    command.insert(command.begin(), "/usr/bin/setpriv");
  }
  Process server(command.front(), {command.begin() + 1, command.end()});
  ASSERT_TRUE(server.WaitForStdout(kStartLinePrefix)) << server.Stderr();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(server.Stderr(), "kqinterface: warning: data directory '" + data +
                                 "' is not writable: settings cannot be saved and no file can be "
                                 "made there (the operation log is written)\n");
  EXPECT_NE(ReadFile(log).find(kStartLinePrefix), std::string::npos);
}
#endif

}  // namespace
}  // namespace kq::test
