#include "server/ServingRun.h"

#include <cstdio>
#include <cstdlib>

#include "net/RequestListener.h"
#include "server/Mode.h"
#include "server/ServerProcess.h"

namespace kq {

TServingRun::TServingRun(TServerProcess& process)
    : process_(process), listener_(process.MakeListener()) {}

TServingRun::~TServingRun() = default;  // the listener deactivates itself

void TServingRun::Start(TInfoView& view) {
  StartListener(*listener_, process_.ListenerPort(), process_.Mode().StartMessage(), view);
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

bool TServingRun::Active() const { return listener_->Active(); }

int TServingRun::ActiveRequests() const { return listener_->ActiveRequests(); }

}  // namespace kq
