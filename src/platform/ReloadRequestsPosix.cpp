#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/ReloadRequests.h"

namespace kq::platform {

namespace {

// A byte in the pipe: the end of the instance, or a request by Request.
constexpr unsigned char kEnd = 0;
constexpr unsigned char kRequested = 1;

std::mutex instance_mutex;
bool instance_exists = false;  // under instance_mutex
int wake_fds[2] = {-1, -1};    // the instance's pipe, under instance_mutex
std::string requested_name;    // under instance_mutex

sigset_t ReloadSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

struct ReloadRequests::State {
  int signal_fd = -1;
  std::thread reader;
};

ReloadRequests::ReloadRequests(std::function<void(const std::string&)> on_request)
    : state_(std::make_unique<State>()) {
  const sigset_t set = ReloadSignal();
  {
    std::lock_guard lock(instance_mutex);
    if (instance_exists) throw std::logic_error("reload requests are already watched");
    // A thread that does not block SIGHUP could be handed one, which would
    // end the process.
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    if (sigismember(&blocked, SIGHUP) != 1) {
      throw std::logic_error("SIGHUP is not blocked (BlockStopSignals first in main)");
    }
    if (::pipe2(wake_fds, O_CLOEXEC) != 0) {
      throw std::runtime_error("Unable to create the reload pipe");
    }
    state_->signal_fd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (state_->signal_fd < 0) {
      ::close(wake_fds[0]);
      ::close(wake_fds[1]);
      wake_fds[0] = wake_fds[1] = -1;
      throw std::runtime_error("Unable to watch SIGHUP");
    }
    instance_exists = true;
  }
  // The one thread that takes SIGHUP and the requests of Request, and calls
  // back. Several SIGHUPs that arrive together are one pending signal: one
  // reload reads the file as it is by then.
  state_->reader = std::thread(
      [signal_fd = state_->signal_fd, wake_fd = wake_fds[0], on_request = std::move(on_request)] {
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        for (;;) {
          if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
          }
          if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
              on_request("SIGHUP");
            }
          }
          if (fds[1].revents & POLLIN) {
            unsigned char byte = kEnd;
            const ssize_t got = ::read(wake_fd, &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got != 1 || byte == kEnd) return;
            std::string name;
            {
              std::lock_guard lock(instance_mutex);
              name = requested_name;
            }
            on_request(name);
          }
        }
      });
}

ReloadRequests::~ReloadRequests() {
  const unsigned char end = kEnd;
  [[maybe_unused]] ssize_t ignored = ::write(wake_fds[1], &end, 1);
  state_->reader.join();
  ::close(state_->signal_fd);
  std::lock_guard lock(instance_mutex);
  ::close(wake_fds[0]);
  ::close(wake_fds[1]);
  wake_fds[0] = wake_fds[1] = -1;
  instance_exists = false;
}

void ReloadRequests::Request(const std::string& name) {
  std::lock_guard lock(instance_mutex);
  if (!instance_exists) return;
  requested_name = name;
  const unsigned char byte = kRequested;
  [[maybe_unused]] ssize_t ignored = ::write(wake_fds[1], &byte, 1);
}

}  // namespace kq::platform
