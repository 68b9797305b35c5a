// Start-up and shutdown of the server process, shared by the headless run,
// the Windows service and the window.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "doorlock/RecordStoreChoice.h"
#include "log/LogFile.h"
#include "net/RequestListener.h"
#include "reader/ReaderFactory.h"
#include "server/Mode.h"

namespace kq {

class TClientFilter;
class TDeviceModule;
class TDoorlockRecordManager;
class TServerEventsFanOut;
class TSystemLogEvents;
class TLogFile;
class TMetrics;
class TOperatorDialogs;
class TOption;
class TServerEventsFanOut;
class TSysOption;
struct TModeRow;

// The device of the door-lock and police modes (--device sim, --device-lib
// FILE).
struct DeviceChoice {
  bool sim = false;
  std::string library_path;               // --device-lib, as given
  std::shared_ptr<TDeviceModule> module;  // loaded by the mode's LoadModule
};

struct StartupOptions {
  std::string data_dir;            // with or without a trailing '/'
  const TModeRow* mode = nullptr;  // the mode to serve; null: the default mode
  ReaderChoice reader;
  DeviceChoice device;
  RecordStoreChoice store = {};  // --store
  // The time a stop gives requests under way (--stop-wait).
  std::chrono::milliseconds stop_wait = TRequestListener::kStopWait;
  // Open connections at which the listener pauses accepting; 0: no limit.
  size_t max_connections = 0;
  // The address the listener listens on (--listen), an address literal.
  std::string listen_address = kAllIPv4Addresses;
  // --log-guest-data: a word of TSysOption::LogGuestDataWords() that takes
  // the place of [SysOption] LogGuestData; empty: the file's value.
  std::string log_guest_data;
  // --request-timeout and --max-connections-per-client, in place of
  // [SysOption] RequestTimeoutSeconds and MaxConnectionsPerClient.
  std::optional<int32_t> request_timeout_seconds;
  std::optional<int32_t> max_connections_per_client;
  // --system-log: [SysOption] SystemLog on, whatever the file says.
  bool system_log = false;
  // --metrics-listen ADDRESS:PORT, in place of [SysOption] MetricsListen;
  // empty: the file's value.
  std::string metrics_listen;
};

// The data directory as an absolute path ending in '/', so that every file
// name (and every message naming one) is a full path.
std::string FullDataDirectory(const std::string& dir);

// Owns the long-lived objects of the process. Construction runs the start-up
// steps in order: reader settings (Option.ini) loaded, operation log named
// for today, record store (--store; Client.db by default) opened, system
// settings loaded (LogGuestData, RequestTimeoutSeconds and MaxConnectionsPerClient
// replaced by their command-line options when given) and
// the log's upkeep (LogKeepDays, LogRollsDaily) applied to it, then the mode's device step
// (TMode::InstallDevice), the metrics made first when an endpoint is set.
// Destruction closes the device (CloseDevice); settings are never saved
// here.
//
// The objects are shared_ptrs so that a request thread still running after
// shutdown keeps what it uses alive until it is done.
class TServerProcess {
 public:
  // Serves `mode`, or when null a mode object made from `options.mode`.
  // `dialogs` is the window layer's (null when headless); it must outlive
  // the process object.
  explicit TServerProcess(const StartupOptions& options, TOperatorDialogs* dialogs = nullptr,
                          std::unique_ptr<TMode> mode = nullptr);
  ~TServerProcess();

  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // The served mode, which owns the device.
  TMode& Mode() const { return *mode_; }
  // The mode's listener: its handlers, the operation log for accept pauses
  // and refused peers, the stop wait, connection limit and listening address
  // of the options, the client filter of AllowedClients (a list that is
  // not understood keeps the listener from starting), and the events.
  std::unique_ptr<TRequestListener> MakeListener() const;
  // The listener's limits from the system settings as they are now:
  // AllowedClients, MaxConnectionsPerClient and RequestTimeoutSeconds (0 or
  // less: none).
  // The clients the metrics endpoint serves: those of [SysOption]
  // MetricsAllowedClients, or of AllowedClients when that is empty.
  std::shared_ptr<const TClientFilter> MetricsClientFilter() const;
  TRequestListener::Limits ListenerLimits() const;
  // The log's upkeep from the system settings as they are now (LogKeepDays,
  // LogRollsDaily).
  TLogFile::Upkeep LogUpkeep() const;

  // The mode's shutdown step (TMode::CloseDevice) with the stop wait: a
  // device operation under way that does not end in time is logged and left
  // as it is, so that a stop always completes. A second call does nothing
  // more.
  void CloseDevice();
  // The mode's listener port from the system settings (not range-checked:
  // StartListener refuses a port outside 1..65535).
  int32_t ListenerPort() const;
  // The listen address and port as one text: "ADDRESS:PORT", "[ADDRESS]:PORT"
  // for IPv6.
  std::string ListenEndpoint() const;

  // Switches the entries in the system's log on or off as sys_option's
  // SystemLog says (always on with --system-log), at once. Called by
  // start-up, and from any thread while serving once the settings were
  // read again. Switched on where this build or this system has no log
  // that entries reach, it writes one warning line to the operation log
  // and to standard error.
  void ApplySystemLog();

  const StartupOptions options;
  const std::string dir;  // the data directory, absolute, ending in '/'
  // What the process tells the outside beside the operation log: given to
  // the log, the record store, the device and the listener, which report
  // through it. Receivers are added before the listener is made (and, for
  // the log, store and device, they miss what start-up reported before).
  const std::shared_ptr<TServerEventsFanOut> events;
  std::shared_ptr<TOption> option;
  std::shared_ptr<TLogFile> log;
  std::shared_ptr<TDoorlockRecordManager> store;
  std::shared_ptr<TSysOption> sys_option;
  // The metrics of the endpoint, a receiver of `events` made before the
  // device step when [SysOption] MetricsListen (or --metrics-listen) names
  // an endpoint; null otherwise.
  std::shared_ptr<TMetrics> metrics;

 private:
  std::unique_ptr<TMode> mode_;
  // The system log's receiver, one of events'; null where the build has no
  // system log.
  std::shared_ptr<TSystemLogEvents> system_log_;
};

}  // namespace kq
