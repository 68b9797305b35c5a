// The listener at its limits: out of file descriptors it keeps its
// connections, logs one line for the episode, and accepts again once
// descriptors are free; with its network thread held it goes on accepting.
// Linux only: Windows has no limit on open descriptors (sockets) per process.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "log/LogFile.h"
#include "net/ClientFilter.h"
#include "net/RequestListener.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq {
namespace {

using namespace std::chrono_literals;

class OkHandler : public TMessageHandler {
 public:
  DeviceStep ProcessMessage(TConnection& connection, Utf8View) override {
    connection.Write(std::string("ok\0", 3));
    return {};
  }
};

// The soft limit on open files that leaves room for exactly `room` more
// descriptors: one above the highest of the lowest free numbers, which is
// what the next descriptors get, whatever is open above them.
rlim_t LimitLeavingRoomFor(int room) {
  std::vector<int> probes;
  for (int i = 0; i < room; ++i) probes.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int highest = *std::max_element(probes.begin(), probes.end());
  for (const int fd : probes) ::close(fd);
  return static_cast<rlim_t>(highest + 1);
}

// Whether every descriptor under the limit is taken. A free one is held
// only for the moment of the probe.
bool DescriptorsFull() {
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe < 0) return true;
  ::close(probe);
  return false;
}

// Lowers this process's soft limit on open files for the test's duration.
class SoftFileLimit {
 public:
  explicit SoftFileLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~SoftFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(ListenerLimitsTest, OutOfDescriptorsItPausesOnceAndResumesWhenConnectionsClose) {
  test::TempDir dir;
  auto log = std::make_shared<TLogFile>(dir.File("today.LOG"));
  TRequestListener listener([] { return std::make_unique<OkHandler>(); },
                            TRequestListener::Options{log, TRequestListener::kStopWait, 0});
  listener.Activate(0);
  const uint16_t port = listener.BoundPort();
  // Read through a descriptor opened now: the test has none to spare later.
  test::WriteFile(log->FileName, "");
  const int log_fd = ::open(log->FileName.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(log_fd, 0);
  // Converted now: the GBK tables are built on first use, which needs
  // descriptors, and the listener's log line is converted in this process.
  const std::string line = Utf8ToLocal("暂停接受新连接");
  const auto log_text = [&] {
    std::string text(1 << 16, '\0');
    text.resize(
        static_cast<size_t>(std::max<ssize_t>(0, ::pread(log_fd, text.data(), text.size(), 0))));
    return text;
  };
  const auto pauses = [&] {
    const std::string text = log_text();
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
      ++count;
    return count;
  };

  // The peers' sockets are made before the limit, so that it is the
  // listener that runs out, not the test.
  std::vector<int> idle;
  for (int i = 0; i < 12; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  {
    // Room for 4 more descriptors: the listener accepts 4 of the 12 peers,
    // and the others are left waiting.
    SoftFileLimit limit(LimitLeavingRoomFor(4));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const int fd : idle) {
      // Not waited for: the handshake completes in the listener's backlog.
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    const auto wait_until = [&](const auto& done) {
      while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
      }
    };
    wait_until([&] { return pauses() > 0; });
    ASSERT_EQ(pauses(), 1) << "accepting failed without a log line";
    // The 4 accepted peers leave one at a time. Each frees two descriptors
    // (its own and the listener's end), and the listener takes two waiting
    // peers with them: after the fourth, the last waiting peer is in and no
    // descriptor is free. The refused accept that follows keeps nobody out.
    for (size_t i = 0; i < 4; ++i) {
      ::close(idle[i]);
      wait_until(DescriptorsFull);
    }
    for (size_t i = 4; i < idle.size(); ++i) ::close(idle[i]);
    const test::Reply reply = test::Request(port, "request");
    EXPECT_EQ(reply.bytes, std::string("ok\0", 3));
  }
  EXPECT_EQ(pauses(), 1) << "one line per episode; the log:\n" << LocalToUtf8(log_text());
  listener.Deactivate();
  ::close(log_fd);
}

// Accepting never waits for the work of the connections: with the network
// thread held (here in writing a log entry to a pipe nobody reads, as it
// would on a hung network share), peers far beyond the backlog of 15 still
// complete their connections.
// The reader of a pipe that a listener logs to: opened when the test lets
// the network thread go on, and at the latest before the listener stops
// (which waits for that thread); closed once it has stopped.
class PipeReader {
 public:
  PipeReader(std::string path, TRequestListener& listener)
      : path_(std::move(path)), listener_(listener) {}
  ~PipeReader() {
    Open();
    listener_.Deactivate();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open() {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd_ >= 0;
  }

 private:
  const std::string path_;
  TRequestListener& listener_;
  int fd_ = -1;
};

TEST(ListenerLimitsTest, AcceptingGoesOnWhileTheNetworkThreadIsHeld) {
  test::TempDir dir;
  const std::string pipe = dir.File("held.LOG");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  TRequestListener::Options options;
  options.log = std::make_shared<TLogFile>(pipe);
  // A refused peer's log entry is what holds the network thread.
  options.limits.client_filter = std::make_shared<const TClientFilter>("127.0.0.1");
  TRequestListener listener([] { return std::make_unique<OkHandler>(); }, options);
  listener.Activate(0);
  const uint16_t port = listener.BoundPort();
  PipeReader reader(pipe, listener);

  std::vector<int> peers;
  peers.push_back(test::ConnectFrom("127.0.0.2", port));
  ASSERT_GE(peers.back(), 0);
  ASSERT_TRUE(test::PeerClosed(peers.back(), 20s)) << "the refused peer was never closed";
  for (int i = 0; i < 200; ++i) {
    peers.push_back(test::ConnectFrom("127.0.0.1", port));
    ASSERT_GE(peers.back(), 0) << "connection " << i << " never completed";
  }

  // A reader of the pipe lets the network thread go on (the entries fit in
  // the pipe): the peers are served.
  ASSERT_TRUE(reader.Open());
  const std::string line = "request\n";
  ASSERT_EQ(::send(peers.back(), line.data(), line.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(line.size()));
  EXPECT_TRUE(test::PeerClosed(peers.back(), 20s));
  for (const int fd : peers) ::close(fd);
}

}  // namespace
}  // namespace kq

#endif  // _WIN32
