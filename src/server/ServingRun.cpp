#include "server/ServingRun.h"

#include <cstdio>
#include <cstdlib>

#include "doorlock/RecordStoreChoice.h"
#include "log/LogFile.h"
#include "net/RequestListener.h"
#include "server/Mode.h"
#include "server/ServerProcess.h"
#include "server/SettingsReload.h"
#include "settings/Option.h"
#include "text/TextConversion.h"

namespace kq {

TServingRun::TServingRun(TServerProcess& process)
    : process_(process), listener_(process.MakeListener()) {}

TServingRun::~TServingRun() = default;  // the listener deactivates itself

void TServingRun::Start(TInfoView& view) {
  StartListener(*listener_, process_.ListenerPort(), process_.Mode().StartMessage(), view);
  const std::string line = StartLine();
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
  if (process_.log) process_.log->WriteLog(LocalLineFromUtf8(line));
}

std::string TServingRun::StartLine() const {
  const TMode& mode = process_.Mode();
  return std::string("kqinterface " KQ_VERSION ": ") + mode.Name() + " mode on " +
         process_.ListenEndpoint() + ", data directory " + process_.dir + ", " +
         mode.DeviceText(process_.options, *process_.option) + ", record store " +
         RecordStoreText(process_.options.store, process_.dir);
}

void TServingRun::Stop(TInfoView& view) {
  if (stopped_) return;
  stopped_ = true;
  StopListener(*listener_, view);
}

void TServingRun::EndIfRequestsRemain(int exit_code) {
  if (listener_->ActiveRequests() == 0) return;
  process_.CloseDevice();
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

void TServingRun::Reload(TInfoView& view) {
  for (const std::string& line : ReloadSettings(*this)) view.AddLine(line);
}

bool TServingRun::Active() const { return listener_->Active(); }

int TServingRun::ActiveRequests() const { return listener_->ActiveRequests(); }

}  // namespace kq
