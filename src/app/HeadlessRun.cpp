#include "app/HeadlessRun.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/InterfaceModes.h"
#include "shell/DateTimeFormats.h"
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
  // As the window does when it is created: dates and times in requests are
  // read with the fixed formats whatever the machine's locale says.
  FixDateTimeFormats();
  StdoutView view;
  {
    const std::unique_ptr<TRequestListener> listener = process.MakeListener();
    try {
      StartListener(*listener, process.ListenerPort(), process.Mode().start_message, view);
    } catch (const std::exception& error) {
      ReportError(error);
    }

    int received = 0;
    sigwait(&stop_signals, &received);

    try {
      StopListener(*listener, view);
    } catch (const std::exception& error) {
      ReportError(error);
    }
    EndRunIfRequestsRemain(process, *listener, 0);
  }
  return 0;  // the process object closes the reader on the way out
}

}  // namespace kq
