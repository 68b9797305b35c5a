// The test helpers that start programs: Process (environment, standard
// streams, descriptors) and ServerProcess, which waits for a listening socket
// of the server's own and moves the server when another program has taken
// its port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace kq::test {
namespace {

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
        Process process("/bin/sh", {"-c", "echo \"$KQ_NAME\""}, {"KQ_NAME=" + name});
        outputs[t * 10 + i] = process.Wait() == 0 ? process.Stdout() : "no exit";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(outputs[t * 10 + i], std::to_string(t) + "-" + std::to_string(i) + "\n");
    }
  }
}

// Another program's listening socket on all IPv4 addresses, at a port of its
// choosing; the server does not inherit it.
class PortHolder {
 public:
  PortHolder() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot hold a port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~PortHolder() { close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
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
  Process other("/bin/sleep", {"60"});  // runs until killed at the end of the test
  EXPECT_TRUE(ProcessListensOn(getpid(), held.port()));
  EXPECT_FALSE(ProcessListensOn(other.pid(), held.port()));
  const uint16_t free_port = FreePort();
  EXPECT_FALSE(ProcessListensOn(getpid(), free_port));
}

}  // namespace
}  // namespace kq::test
