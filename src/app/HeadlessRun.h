// The run without a window.
#pragma once

#include <memory>
#include <string>

#include "server/ServerProcess.h"

namespace kq {

// The exit code of a run without a window whose listener cannot start (the
// port taken, no port number, an address the machine does not have, an
// AllowedClients list that is not understood).
inline constexpr int kExitCannotListen = 3;

// Start-up, then serves until SIGINT or SIGTERM, then shutdown in order;
// SIGHUP (Windows: the service's parameter-change control) re-reads
// Option.ini meanwhile (TServingRun::Reload), its lines on standard output.
// The
// start and stop messages go to standard output in UTF-8. A listener that
// cannot start ("Could not bind socket. ...", "Invalid port number N",
// "AllowedClients: ...") ends the run: one line naming the port (with the
// address when --listen gave one) and the reason on standard error and in
// the operation log, exit code kExitCannotListen (the window keeps running
// instead, with its error box). A stop that does not end in time ("Terminate
// Thread Timeout") is reported on standard error, and the process then ends
// at once (TServingRun::EndIfRequestsRemain). Returns the exit code: 0 after
// an orderly stop. `mode` is the mode object to serve (null: made from
// `options.mode`).
int RunHeadless(const StartupOptions& options, std::unique_ptr<TMode> mode = nullptr);

// Empty when the data directory exists and can be written; otherwise a
// one-line explanation for the operator of what cannot be written (the
// server still runs). `todays_log` is the log file the run writes: a
// read-only directory that holds it writable still gets the log.
std::string DataDirectoryProblem(const std::string& dir, const std::string& todays_log);

}  // namespace kq
