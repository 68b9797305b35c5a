#include "gui/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <stdexcept>

namespace kq::gui {

namespace {

int pipe_fds[2] = {-1, -1};
struct sigaction previous_int;
struct sigaction previous_term;
TTerminationSignals* instance = nullptr;

void OnSignal(int signal_number) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] ssize_t ignored = write(pipe_fds[1], &byte, 1);
  errno = saved_errno;
}

}  // namespace

TTerminationSignals::TTerminationSignals(QObject* parent) : QObject(parent) {
  if (instance != nullptr) throw std::logic_error("termination signals are already watched");
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("Unable to create the signal pipe");
  }
  notifier_ = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TTerminationSignals::Drain);

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
  instance = this;
}

TTerminationSignals::~TTerminationSignals() {
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
  delete notifier_;
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  pipe_fds[0] = pipe_fds[1] = -1;
  instance = nullptr;
}

TTerminationSignals* TTerminationSignals::Instance() { return instance; }

void TTerminationSignals::Drain() {
  unsigned char byte = 0;
  while (read(pipe_fds[0], &byte, 1) == 1) {
    arrived_ = true;
    emit Received(byte);
  }
}

}  // namespace kq::gui
