// One serving run of the process: the mode's listener started on the mode's
// port with its start message, stopped in order with the stop message, and
// the end of a run whose requests outlive the stop wait. The headless run,
// the Windows service and the window all serve through it; the window only
// shows its messages and errors.
#pragma once

#include <memory>
#include <string>

namespace kq {

class TInfoView;
class TMetricsEndpoint;
class TPartProbe;
class TRequestListener;
class TServerProcess;

// Thread-safety: one thread (the user-interface thread) calls everything.
class TServingRun {
 public:
  // `process` must outlive the run.
  explicit TServingRun(TServerProcess& process);
  // Stops the listener if it is still active (errors swallowed).
  ~TServingRun();

  TServingRun(const TServingRun&) = delete;
  TServingRun& operator=(const TServingRun&) = delete;

  TServerProcess& Process() const { return process_; }

  // With the process's metrics on: starts the metrics endpoint first (on
  // [SysOption] MetricsListen, for the clients of MetricsAllowedClients, or
  // of AllowedClients when that is empty) and, with a record store shared
  // by desks, its probe; throws MetricsEndpointError when the endpoint
  // cannot listen, and nothing else starts. Then adds the mode's start
  // message to `view`, activates the listener on the mode's port and writes
  // the start line (StartLine) to standard output and to the operation log,
  // and, with the endpoint, the line "kqinterface metrics: http://ADDRESS:PORT/metrics"
  // to standard output. Throws std::runtime_error when the listener cannot
  // start ("Could not bind socket. ...", "Invalid port number N",
  // "AllowedClients: ..."); the run then serves nothing but the endpoint
  // (whose /healthz says so) until it is stopped.
  void Start(TInfoView& view);

  // What runs, in one line (UTF-8): the version, the mode, the address and
  // port, the data directory, the device and the record store, e.g.
  // "kqinterface 1.0.0.0: member mode on 0.0.0.0:8883, data directory
  // /srv/kq/, reader sim /srv/kq/SimCard.mfd, record store
  // sqlite:/srv/kq/Client.db".
  std::string StartLine() const;

  // Stops the listener and adds the stop message to `view`. Throws
  // std::runtime_error("Terminate Thread Timeout") when requests are still
  // running after the stop wait (the stop message then is not added). Runs
  // once; later calls do nothing.
  void Stop(TInfoView& view);

  // After Stop: when requests are still running (the stop wait ran out),
  // closes the device (TServerProcess::CloseDevice) and ends the process at
  // once with `exit_code`, without running any destructor, so that a late
  // request never reaches an object that shutdown destroyed. Returns, doing
  // nothing, when no request is running.
  void EndIfRequestsRemain(int exit_code);

  // Re-reads Option.ini and puts what can change while serving to work
  // (ReloadSettings, SettingsReload.h), adding the lines it logs to `view`.
  // Connections open and requests under way are left alone. Never throws
  // but for memory exhaustion.
  void Reload(TInfoView& view);

  // The run's listener, started or not.
  TRequestListener& Listener() const { return *listener_; }

  // Whether the listener is serving (started and not stopped).
  bool Active() const;
  // Requests currently running a handler.
  int ActiveRequests() const;

  // The metrics endpoint once Start made it (to replace its clients while
  // serving); null without metrics.
  TMetricsEndpoint* MetricsEndpoint() const { return endpoint_.get(); }

 private:
  // The endpoint (and the store's probe) of the process's metrics.
  void StartMetrics();

  TServerProcess& process_;
  const std::unique_ptr<TRequestListener> listener_;
  std::unique_ptr<TMetricsEndpoint> endpoint_;  // with metrics, once started
  std::unique_ptr<TPartProbe> probe_;           // with a shared store's metrics
  bool stopped_ = false;
};

}  // namespace kq
