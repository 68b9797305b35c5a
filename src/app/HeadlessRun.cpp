#include "app/HeadlessRun.h"

#include <cstdio>
#include <exception>

#include "base/Mutex.h"
#include "log/LogFile.h"
#include "metrics/MetricsEndpoint.h"
#include "net/RequestListener.h"
#include "platform/Files.h"
#include "platform/ReloadRequests.h"
#include "platform/StopRequests.h"
#include "server/Mode.h"
#include "server/ServingRun.h"
#include "text/TextConversion.h"

namespace kq {

namespace {

// The information view of a headless run: standard output.
class StdoutView : public TInfoView {
 public:
  void AddLine(Utf8View line) override {
    std::fwrite(line.bytes().data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

// Where the listener was to listen, for the line of a failed start: "port
// N" on the default address, as always; otherwise "ADDRESS:N" ("[ADDRESS]:N"
// for IPv6).
std::string ListenPlace(const TServerProcess& process) {
  if (process.options.listen_address == kAllIPv4Addresses) {
    return "port " + std::to_string(process.ListenerPort());
  }
  return process.ListenEndpoint();
}

// What the run's thread is asked to do next, by the threads that take stop
// and reload requests.
class RunRequests {
 public:
  enum class Next { kStop, kReload };

  void Stop() EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    stop_ = true;
    changed_.SignalAll();
  }
  void Reload() EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    reload_ = true;
    changed_.SignalAll();
  }
  // Waits for a request: kStop once a stop came (a reload still waiting
  // then is dropped), else kReload, once for any number that came since
  // the last.
  Next Wait() EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    while (!stop_ && !reload_) changed_.Wait(&mutex_);
    if (stop_) return Next::kStop;
    reload_ = false;
    return Next::kReload;
  }

 private:
  Mutex mutex_;
  CondVar changed_;
  bool stop_ GUARDED_BY(mutex_) = false;
  bool reload_ GUARDED_BY(mutex_) = false;
};

void ReportError(const std::exception& error) {
  std::fprintf(stderr, "%s\n", error.what());
  std::fflush(stderr);
}

}  // namespace

std::string DataDirectoryProblem(const std::string& dir, const std::string& todays_log) {
  platform::FileStatus status;
  if (!platform::StatusOf(dir, &status) || !status.directory) {
    return "data directory '" + dir + "' does not exist: the operation log cannot be written";
  }
  if (!platform::MayWriteDirectory(dir)) {
    if (platform::StatusOf(todays_log, &status) && platform::MayWriteFile(todays_log)) {
      return "data directory '" + dir +
             "' is not writable: settings cannot be saved and no file can be made there "
             "(the operation log is written)";
    }
    return "data directory '" + dir + "' is not writable: the operation log cannot be written";
  }
  return "";
}

int RunHeadless(const StartupOptions& options, std::unique_ptr<TMode> mode) {
  // Stop and reload requests are caught before anything starts: one
  // arriving while the reader opens is served once the listener runs.
  RunRequests requests;
  platform::StopRequests stop_requests([&](const std::string&) { requests.Stop(); });
  platform::ReloadRequests reload_requests([&](const std::string&) { requests.Reload(); });

  TServerProcess process(options, nullptr, std::move(mode));
  StdoutView view;
  {
    TServingRun run(process);
    try {
      run.Start(view);
    } catch (const MetricsEndpointError& error) {
      const std::string line = std::string("kqinterface: cannot serve metrics: ") + error.what();
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
      if (process.log) process.log->WriteLog(LocalLineFromUtf8(line));
      return kExitCannotListen;
    } catch (const std::exception& error) {
      // Nobody reads a box here: a run that cannot serve ends, so that a
      // service manager sees the failure (and restarts it).
      const std::string line =
          "kqinterface: cannot listen on " + ListenPlace(process) + ": " + error.what();
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
      if (process.log) process.log->WriteLog(LocalLineFromUtf8(line));
      return kExitCannotListen;
    }

    // Reloads run here, on the thread that drives the run, between requests
    // of the listener's own threads, which go on meanwhile.
    while (requests.Wait() == RunRequests::Next::kReload) run.Reload(view);

    try {
      run.Stop(view);
    } catch (const std::exception& error) {
      ReportError(error);
    }
    run.EndIfRequestsRemain(0);
  }
  return 0;  // the process object closes the device on the way out
}

}  // namespace kq
