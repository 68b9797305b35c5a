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

#include "platform/StopRequests.h"

namespace kq::platform {

namespace {

// A byte in the pipe: the end of the instance, or a request by Request.
constexpr unsigned char kEnd = 0;
constexpr unsigned char kRequested = 1;

std::mutex instance_mutex;
bool instance_exists = false;    // under instance_mutex
int wake_fds[2] = {-1, -1};      // the instance's pipe, under instance_mutex
std::string requested_name;      // under instance_mutex

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

std::string SignalName(uint32_t signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal_number);
  }
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  sigaddset(&set, SIGHUP);  // taken by ReloadRequests
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

struct StopRequests::State {
  int signal_fd = -1;
  std::thread reader;
};

StopRequests::StopRequests(std::function<void(const std::string&)> on_request)
    : state_(std::make_unique<State>()) {
  const sigset_t set = StopSignals();
  {
    std::lock_guard lock(instance_mutex);
    if (instance_exists) throw std::logic_error("stop requests are already watched");
    // A thread that does not block them could be handed a signal, which
    // would then end the process: every thread must block them from the
    // start of main().
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    if (sigismember(&blocked, SIGINT) != 1 || sigismember(&blocked, SIGTERM) != 1) {
      throw std::logic_error("SIGINT and SIGTERM are not blocked (BlockStopSignals first in main)");
    }
    if (::pipe2(wake_fds, O_CLOEXEC) != 0) throw std::runtime_error("Unable to create the stop pipe");
    state_->signal_fd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (state_->signal_fd < 0) {
      ::close(wake_fds[0]);
      ::close(wake_fds[1]);
      wake_fds[0] = wake_fds[1] = -1;
      throw std::runtime_error("Unable to watch SIGINT and SIGTERM");
    }
    instance_exists = true;
  }
  // The one thread that takes the stop signals (each waiting signal, also
  // one that came before this instance, is read from the signal descriptor)
  // and the requests of Request, and calls back.
  state_->reader = std::thread([signal_fd = state_->signal_fd, wake_fd = wake_fds[0],
                                on_request = std::move(on_request)] {
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          on_request(SignalName(info.ssi_signo));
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

StopRequests::~StopRequests() {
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

void StopRequests::Request(const std::string& name) {
  std::lock_guard lock(instance_mutex);
  if (!instance_exists) return;
  requested_name = name;
  const unsigned char byte = kRequested;
  [[maybe_unused]] ssize_t ignored = ::write(wake_fds[1], &byte, 1);
}

bool SendStopRequest(int64_t pid) {
  return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

}  // namespace kq::platform
