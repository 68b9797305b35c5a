#include "app/HeadlessRun.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "shell/RequestListener.h"

namespace kq {

namespace {

// The information view of a headless run: standard output.
class StdoutView : public TInfoView {
 public:
  void AddLine(const std::string& utf8) override {
    std::fputs((utf8 + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
};

void ReportError(const std::exception& error) {
  std::fprintf(stderr, "%s\n", error.what());
  std::fflush(stderr);
}

}  // namespace

std::string DataDirectoryProblem(const std::string& dir) {
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) {
    return "data directory '" + dir + "' does not exist: the operation log cannot be written";
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    return "data directory '" + dir + "' is not writable: the operation log cannot be written";
  }
  return "";
}

int RunHeadless(const StartupOptions& options) {
  // Block the stop signals before any thread starts, so that every thread
  // inherits the mask and only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  TServerProcess process(options);
  process.BeginServing();
  StdoutView view;
  {
    TRequestListener listener(process.MakeHandlerFactory());
    try {
      StartListener(listener, process.ListenerPort(), view);
    } catch (const std::exception& error) {
      ReportError(error);
    }

    int received = 0;
    sigwait(&stop_signals, &received);

    try {
      StopListener(listener, view);
    } catch (const std::exception& error) {
      ReportError(error);
    }
  }
  return 0;  // the process object closes the reader on the way out
}

}  // namespace kq
