/*
 * Builds one server process from the start-up options. It resolves the data directory and picks
 * the mode, loads both settings objects, and opens the daily log and the record store. It then
 * lays command-line values over the system settings and adds the system-log and metrics receivers
 * to the event fan-out. Last, it lets the mode install its device. The order matters: the log
 * needs dir and events, the store needs the log, the upkeep and metrics need the loaded system
 * settings, and InstallDevice needs all of them. The other methods derive the listener, its
 * limits, the upkeep and the port from those settings.
 */
#include "server/ServerProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "doorlock/DoorlockRecordManager.h"
#include "doorlock/RecordStoreChoice.h"
#include "events/QueuedSystemLog.h"
#include "events/ServerEvents.h"
#include "events/SystemLogEvents.h"
#include "log/LogFile.h"
#include "metrics/Metrics.h"
#include "net/ClientFilter.h"
#include "platform/SystemLog.h"
#include "server/Mode.h"
#include "server/ModeTable.h"
#include "settings/Option.h"
#include "settings/SysOption.h"
#include "text/TextConversion.h"

namespace kq {

std::string FullDataDirectory(const std::string& dir) {
  std::error_code error;
  // An empty data_dir means the current directory, and if absolute() fails the given text is kept;
  // for example, "data" run from /srv gives "/srv/data/".
  std::string full = std::filesystem::absolute(dir.empty() ? "." : dir, error).string();
  if (error) full = dir;
  // The trailing '/' lets callers append file names directly, as in dir + "Option.ini".
  if (full.empty() || full.back() != '/') full += '/';
  return full;
}

namespace {

std::unique_ptr<TMode> ServedMode(const StartupOptions& options, std::unique_ptr<TMode> mode) {
  // A mode passed in takes precedence; otherwise the --mode row is used, or the member-card
  // default.
  if (mode) return mode;
  return (options.mode != nullptr ? *options.mode : DefaultModeRow()).make();
}

}  // namespace

TServerProcess::TServerProcess(const StartupOptions& startup_options, TOperatorDialogs* dialogs,
                               std::unique_ptr<TMode> mode)
    : options(startup_options),
      dir(FullDataDirectory(startup_options.data_dir)),
      events(std::make_shared<TServerEventsFanOut>()),
      mode_(ServedMode(startup_options, std::move(mode))) {
  PrepareLocalText();
  // option and sys_option are separate objects that both read Option.ini.
  option = std::make_shared<TOption>(dir + "Option.ini");
  option->Load();
  log = TLogFile::Daily(dir, {}, events);
  store = MakeRecordStore(options.store, dir, log, events);
  store->Open();  // a failure is one log line; start-up goes on
  sys_option = std::make_shared<TSysOption>(dir + "Option.ini");
  sys_option->Load();
  // The command line's choice is held like the file's; Save never writes it.
  if (!options.log_guest_data.empty()) sys_option->LogGuestData.Set(options.log_guest_data);
  // Only values the command line gave override the file; when no request timeout was given,
  // RequestTimeoutSeconds stays as loaded.
  if (options.request_timeout_seconds) {
    sys_option->RequestTimeoutSeconds.Set(*options.request_timeout_seconds);
  }
  if (options.max_connections_per_client) {
    sys_option->MaxConnectionsPerClient.Set(*options.max_connections_per_client);
  }
  if (!options.metrics_listen.empty()) sys_option->MetricsListen.Set(options.metrics_listen);
  // The log was named before the system settings were read; its upkeep
  // starts now (by default none: one file for the whole run, nothing removed).
  log->SetUpkeep(LogUpkeep());

  // The system log's receiver is there whether SystemLog is on or not, so
  // that a reload can switch it either way while serving.
  if (std::unique_ptr<platform::SystemLog> system_log = platform::OpenSystemLog()) {
    // Written from a thread of its own: a stalled log never holds a request.
    system_log_ = std::make_shared<TSystemLogEvents>(
        std::make_unique<TQueuedSystemLog>(std::move(system_log)), mode_->Name());
    // The receiver is added before ApplySystemLog, so that call can switch it on.
    events->Add(system_log_);
  }
  // Turns the receiver on when either the command line or [SysOption] SystemLog asks for it, and
  // warns if the platform log reports a problem.
  ApplySystemLog();
  // Metrics exist only when MetricsListen is set, either in the file or by the command-line
  // overlay above.
  if (!sys_option->MetricsListen.Get().empty()) {
    const bool uses_store = mode_->UsesRecordStore();
    const bool postgresql = options.store.kind == RecordStoreChoice::Kind::kPostgresql;
    // The store label follows the mode: a mode with a PostgreSQL store gives "postgresql", and a
    // mode that uses no store gives "none" whatever the store choice.
    TMetrics::BuildInfo build{KQ_VERSION, mode_->Name(), mode_->DeviceKind(options, *option),
                              !uses_store  ? "none"
                              : postgresql ? "postgresql"
                                           : "sqlite"};
    // The last argument is true only when the mode uses the store and the store is PostgreSQL.
    metrics = std::make_shared<TMetrics>(std::move(build), mode_->RequestTypes(),
                                         uses_store && postgresql);
    events->Add(metrics);
  }

  // This comes last, so the device sees the loaded settings, the log, the store and the full event
  // fan-out.
  mode_->InstallDevice(*this, dialogs);
}

void TServerProcess::ApplySystemLog() {
  // Either source turns the log on; it is off only when both are off.
  const bool on = options.system_log || sys_option->SystemLog.Get();
  const bool was_on = system_log_ && system_log_->Enabled();
  if (system_log_) system_log_->SetEnabled(on);
  // The warning comes only on a switch from off to on, so a reload that keeps SystemLog on does
  // not repeat it.
  if (!on || was_on) return;
  const std::string problem = platform::SystemLogProblem();
  if (problem.empty()) return;
  const std::string line = "kqinterface: warning: [SysOption] SystemLog=1: " + problem;
  // The warning goes to stderr as well as to the log file, so it is seen before anyone reads the
  // log.
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  log->WriteLog(LocalLineFromUtf8(line));
}

// Per the mode contract, a CloseDevice already made earlier makes this call do nothing more.
TServerProcess::~TServerProcess() { CloseDevice(); }

void TServerProcess::CloseDevice() { mode_->CloseDevice(options.stop_wait, *log); }

std::unique_ptr<TRequestListener> TServerProcess::MakeListener() const {
  TRequestListener::Options listener_options;
  listener_options.log = log;
  listener_options.stop_wait = options.stop_wait;
  listener_options.max_connections = options.max_connections;
  listener_options.address = options.listen_address;
  listener_options.limits = ListenerLimits();
  // Without receivers the listener gathers nothing for them.
  if (!events->Empty()) listener_options.events = events;
  listener_options.mode_name = mode_->Name();
  // The handler factory is made here, after the constructor's InstallDevice, so it serves the
  // installed device.
  return std::make_unique<TRequestListener>(mode_->MakeHandler(*this), std::move(listener_options));
}

std::shared_ptr<const TClientFilter> TServerProcess::MetricsClientFilter() const {
  const std::string& own = sys_option->MetricsAllowedClients.Get();
  // MetricsAllowedClients, when set, replaces AllowedClients for the metrics; when it is empty,
  // the request filter applies.
  return own.empty() ? std::make_shared<const TClientFilter>(sys_option->AllowedClients.Get())
                     : std::make_shared<const TClientFilter>(own, "MetricsAllowedClients");
}

TRequestListener::Limits TServerProcess::ListenerLimits() const {
  TRequestListener::Limits limits;
  limits.client_filter = std::make_shared<const TClientFilter>(sys_option->AllowedClients.Get());
  // Negative settings are clamped to zero; for example, MaxConnectionsPerClient=-3 gives 0.
  limits.max_connections_per_client =
      static_cast<size_t>(std::max(0, sys_option->MaxConnectionsPerClient.Get()));
  limits.request_timeout =
      std::chrono::seconds(std::max(0, sys_option->RequestTimeoutSeconds.Get()));
  return limits;
}

TLogFile::Upkeep TServerProcess::LogUpkeep() const {
  return {sys_option->LogKeepDays.Get(), sys_option->LogRollsDaily.Get()};
}

int32_t TServerProcess::ListenerPort() const {
  // PortKey is a pointer to a member of TSysOption; police mode, for example, reads PolicePortNo.
  return (sys_option.get()->*(mode_->PortKey())).Get();
}

std::string TServerProcess::ListenEndpoint() const {
  const std::string& address = options.listen_address;
  const std::string port = std::to_string(ListenerPort());
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + port;
  return address + ":" + port;
}

}  // namespace kq
