// The test helpers that start programs: Process (environment, standard
// streams, descriptors) and ServerProcess, which waits for a listening socket
// of the server's own and moves the server when another program has taken
// its port.
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#else
#include <process.h>
#endif

#include <gtest/gtest.h>
#include <asio.hpp>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/Environment.h"
#include "support/TestSupport.h"

namespace kq::test {
namespace {

#ifndef _WIN32
TEST(ProcessTest, EnvironmentStreamsAndDescriptors) {
  // A descriptor of the test without close-on-exec is not handed on.
  const int held = fcntl(STDERR_FILENO, F_DUPFD, 100);
  ASSERT_GE(held, 100);
  const std::string held_path = "/proc/$$/fd/" + std::to_string(held);
  const char* path = std::getenv("PATH");
  Process process("/bin/sh",
                  {"-c", "env | grep -c '^HOME='; echo \"$HOME|$KQ_EXTRA|$PATH\"; cat; [ -e " +
                             held_path + " ] && echo inherited; echo err >&2"},
                  {"HOME=/replaced", "KQ_EXTRA=a=b"});
  close(held);
  ASSERT_EQ(process.Wait(), 0);
  // HOME replaced (once), KQ_EXTRA added, PATH inherited; cat reads /dev/null.
  EXPECT_EQ(process.Stdout(), "1\n/replaced|a=b|" + std::string(path ? path : "") + "\n");
  EXPECT_EQ(process.Stderr(), "err\n");
}
#else
// The Windows counterpart: no /bin/sh, so cmd.exe (which ends lines in CR
// LF); variable names compare without regard to case. Which handles the
// child inherits cannot be seen from cmd.exe.
std::string CommandShell() {
  const char* comspec = std::getenv("ComSpec");
  return comspec ? comspec : "C:/windows/system32/cmd.exe";
}

TEST(ProcessTest, EnvironmentStreamsAndDescriptors) {
  SetEnv("KQ_REPLACED", "original");
  const char* path_variable = std::getenv("PATH");  // invalid once the environment changes
  const std::string path = path_variable ? path_variable : "";
  Process process(CommandShell(),
                  {"/d", "/c", "set", "KQ_REPLACED&", "echo", "%KQ_REPLACED%;%KQ_EXTRA%;%PATH%&",
                   "more&", "echo", "err", "1>&2"},
                  {"kq_replaced=/replaced", "KQ_EXTRA=a=b"});
  UnsetEnv("KQ_REPLACED");
  ASSERT_EQ(process.Wait(), 0);
  // KQ_REPLACED replaced (once), KQ_EXTRA added, PATH inherited; more reads NUL.
  EXPECT_EQ(process.Stdout(), "kq_replaced=/replaced\r\n/replaced;a=b;" + path + "\r\n");
  EXPECT_EQ(process.Stderr(), "err \r\n");
}
#endif

TEST(ProcessTest, ProgramThatCannotStartThrows) {
  EXPECT_THROW(Process("/nonexistent/program", {}), std::runtime_error);
}

TEST(ProcessTest, StartedFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> outputs(4 * 10);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
#ifdef _WIN32
        Process process(CommandShell(), {"/d", "/c", "echo", "%KQ_NAME%"}, {"KQ_NAME=" + name});
#else
        Process process("/bin/sh", {"-c", "echo \"$KQ_NAME\""}, {"KQ_NAME=" + name});
#endif
        outputs[t * 10 + i] = process.Wait() == 0 ? process.Stdout() : "no exit";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 10; ++i) {
#ifdef _WIN32
      const std::string line_end = "\r\n";
#else
      const std::string line_end = "\n";
#endif
      EXPECT_EQ(outputs[t * 10 + i], std::to_string(t) + "-" + std::to_string(i) + line_end);
    }
  }
}

// Another program's listening socket on all IPv4 addresses, at a port of its
// choosing; the server does not inherit it.
class PortHolder {
 public:
  PortHolder() : acceptor_(io_, asio::ip::tcp::v4()) {
    asio::error_code error;
    acceptor_.bind({asio::ip::address_v4::any(), 0}, error);
    if (!error) acceptor_.listen(1, error);
    if (!error) port_ = acceptor_.local_endpoint(error).port();
    if (error) throw std::runtime_error("cannot hold a port");
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
};

TEST(ServerProcessTest, PortTakenBeforeTheServerBindsItMovesTheServerAndItsKey) {
  const struct {
    std::vector<std::string> args;
    std::string key;  // the mode's port key
  } cases[] = {
      {{"--reader", "sim"}, "MemberPortNo"},
      {{"--mode", "doorlock"}, "DoorlockPortNo"},
      {{"--mode", "police"}, "PolicePortNo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    TempDir dir;
    const PortHolder taken;
    // Something accepts connections there, but it is not the server.
    ASSERT_TRUE(PortAcceptsConnections(taken.port()));
    auto settings = [&](uint16_t port) {
      std::string text = "[SysOption]\r\n";
      for (const char* key : {"MemberPortNo", "DoorlockPortNo", "PolicePortNo"}) {
        text += std::string(key) + "=" + std::to_string(key == c.key ? port : 1) + "\r\n";
      }
      return text + "[MemberOption]\r\nSector=4\r\n";
    };
    WriteFile(dir.File("Option.ini"), settings(taken.port()));

    ServerProcess server(dir.path(), taken.port(), c.args);
    EXPECT_NE(server.port(), taken.port());
    EXPECT_TRUE(ProcessListensOn(server.process().pid(), server.port()));
    EXPECT_FALSE(ProcessListensOn(server.process().pid(), taken.port()));
    // Only the mode's key was moved, to the port served.
    EXPECT_EQ(ReadFile(dir.File("Option.ini")), settings(server.port()));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.process().Stderr(), "");
  }
}

TEST(ProcessListensOnTest, OnlyTheProcessHoldingTheSocketListens) {
  const PortHolder held;
#ifdef _WIN32
  // Saves settings until killed at the end of the test.
  TempDir dir;
  Process other(BinaryPath("tests/settings_saver"), {dir.File("Option.ini")});
#else
  Process other("/bin/sleep", {"60"});  // runs until killed at the end of the test
#endif
  EXPECT_TRUE(ProcessListensOn(getpid(), held.port()));
  EXPECT_FALSE(ProcessListensOn(other.pid(), held.port()));
  const uint16_t free_port = FreePort();
  EXPECT_FALSE(ProcessListensOn(getpid(), free_port));
}

}  // namespace
}  // namespace kq::test
