/*
 * Drives one serving run of the process. Start makes the metrics endpoint before the listener, so
 * an endpoint that cannot listen throws before anything else starts. Once the listener is started,
 * Start announces the start line on standard output, in the operation log and through the events.
 * Stop runs once and reports the server stopped however the listener's stop ends. After Stop,
 * EndIfRequestsRemain exits without destructors when requests outlive the stop wait, and Reload
 * shows ReloadSettings' lines.
 */
#include "server/ServingRun.h"

#include <cstdio>
#include <cstdlib>

#include "doorlock/RecordStoreChoice.h"
#include "events/ServerEvents.h"
#include "log/LogFile.h"
#include "metrics/MetricsEndpoint.h"
#include "net/ClientFilter.h"
#include "net/RequestListener.h"
#include "server/Mode.h"
#include "server/PartProbe.h"
#include "server/ServerProcess.h"
#include "server/SettingsReload.h"
#include "settings/Option.h"
#include "settings/SysOption.h"
#include "text/TextConversion.h"

namespace kq {

TServingRun::TServingRun(TServerProcess& process)
    : process_(process), listener_(process.MakeListener()) {}

TServingRun::~TServingRun() = default;  // the listener deactivates itself

void TServingRun::Start(TInfoView& view) {
  // The endpoint_ test keeps a second Start from making a second endpoint.
  if (process_.metrics && !endpoint_) StartMetrics();
  StartListener(*listener_, process_.ListenerPort(), process_.Mode().StartMessage(), view);
  const std::string line = StartLine();
  std::fputs((line + "\n").c_str(), stdout);
  if (endpoint_) {
    const std::string& address = process_.sys_option->MetricsListen.Get();
    // The host is everything before the last ':', so "[::1]:9100" keeps "[::1]", and the URL
    // carries the port actually bound.
    const std::string host = address.substr(0, address.rfind(':'));
    std::fputs(("kqinterface metrics: http://" + host + ":" +
                std::to_string(endpoint_->BoundPort()) + "/metrics\n")
                   .c_str(),
               stdout);
  }
  std::fflush(stdout);
  if (process_.log) process_.log->WriteLog(LocalLineFromUtf8(line));
  process_.events->ServerStarted(line);
}

void TServingRun::StartMetrics() {
  const TSysOption& sys = *process_.sys_option;
  TMetricsEndpoint::Options options;
  std::string problem;
  if (!ParseListenEndpoint(sys.MetricsListen.Get(), options.address, options.port, problem)) {
    throw MetricsEndpointError("MetricsListen: " + problem);
  }
  options.client_filter = process_.MetricsClientFilter();
  auto endpoint = std::make_unique<TMetricsEndpoint>(process_.metrics, std::move(options));
  endpoint->Start();
  endpoint_ = std::move(endpoint);
  // The probe is made only after the endpoint started, and only for a mode using a PostgreSQL
  // store.
  if (process_.Mode().UsesRecordStore() &&
      process_.options.store.kind == RecordStoreChoice::Kind::kPostgresql) {
    probe_ = std::make_unique<TPartProbe>(process_.store);
  }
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
  // Set before stopping, so a stop that throws is not retried by a later call.
  stopped_ = true;
  // Told however the stop ends: the listener is inactive after it.
  struct Told {
    TServerEvents& events;
    ~Told() { events.ServerStopped(); }
  } told{*process_.events};
  StopListener(*listener_, view);
}

void TServingRun::EndIfRequestsRemain(int exit_code) {
  if (listener_->ActiveRequests() == 0) return;
  process_.CloseDevice();
  // std::_Exit neither flushes streams nor runs handlers, so every C stream is flushed first.
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

void TServingRun::Reload(TInfoView& view) {
  // The reload's lines are UTF-8, for the window or standard output.
  for (const std::string& line : ReloadSettings(*this)) view.AddLine(Utf8View(line));
}

bool TServingRun::Active() const { return listener_->Active(); }

int TServingRun::ActiveRequests() const { return listener_->ActiveRequests(); }

}  // namespace kq
