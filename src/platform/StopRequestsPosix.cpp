#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/StopRequests.h"

namespace kq::platform {

namespace {

// A byte in the pipe: a signal's number, or one of these.
constexpr unsigned char kEnd = 0;
constexpr unsigned char kRequested = 255;

int pipe_fds[2] = {-1, -1};
std::mutex instance_mutex;
bool instance_exists = false;
std::string requested_name;  // under instance_mutex

void OnSignal(int signal_number) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] ssize_t ignored = ::write(pipe_fds[1], &byte, 1);
  errno = saved_errno;
}

std::string SignalName(unsigned char byte) {
  switch (byte) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(byte);
  }
}

}  // namespace

struct StopRequests::State {
  struct sigaction previous_int {};
  struct sigaction previous_term {};
  std::thread reader;
};

StopRequests::StopRequests(std::function<void(const std::string&)> on_request)
    : state_(std::make_unique<State>()) {
  {
    std::lock_guard lock(instance_mutex);
    if (instance_exists) throw std::logic_error("stop requests are already watched");
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
      throw std::runtime_error("Unable to create the signal pipe");
    instance_exists = true;
  }
  // The handler writes the signal's number into the pipe; this thread reads
  // it and calls back, outside the signal handler.
  state_->reader = std::thread([on_request = std::move(on_request)] {
    unsigned char byte = 0;
    for (;;) {
      const ssize_t got = ::read(pipe_fds[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1 || byte == kEnd) return;
      std::string name;
      if (byte == kRequested) {
        std::lock_guard lock(instance_mutex);
        name = requested_name;
      } else {
        name = SignalName(byte);
      }
      on_request(name);
    }
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &state_->previous_int);
  sigaction(SIGTERM, &action, &state_->previous_term);
}

StopRequests::~StopRequests() {
  sigaction(SIGINT, &state_->previous_int, nullptr);
  sigaction(SIGTERM, &state_->previous_term, nullptr);
  const unsigned char end = kEnd;
  [[maybe_unused]] ssize_t ignored = ::write(pipe_fds[1], &end, 1);
  state_->reader.join();
  std::lock_guard lock(instance_mutex);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  pipe_fds[0] = pipe_fds[1] = -1;
  instance_exists = false;
}

void StopRequests::Request(const std::string& name) {
  std::lock_guard lock(instance_mutex);
  if (!instance_exists) return;
  requested_name = name;
  const unsigned char byte = kRequested;
  [[maybe_unused]] ssize_t ignored = ::write(pipe_fds[1], &byte, 1);
}

bool SendStopRequest(int64_t pid) {
  return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

}  // namespace kq::platform
