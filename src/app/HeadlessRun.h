// The run without a window.
#pragma once

#include <memory>
#include <string>

#include "server/ServerProcess.h"

namespace kq {

// Start-up, then serves until SIGINT or SIGTERM, then shutdown in order. The
// start and stop messages go to standard output in UTF-8; a listener that
// cannot start ("Could not bind socket. ...") or does not stop in time
// ("Terminate Thread Timeout") is reported on standard error, and the process
// goes on as the window would; after a stop that timed out the process ends
// at once (TServingRun::EndIfRequestsRemain). Returns the exit code: 0 after
// an orderly stop. `mode` is the mode object to serve (null: made from
// `options.mode`).
int RunHeadless(const StartupOptions& options, std::unique_ptr<TMode> mode = nullptr);

// Empty when the data directory exists and can be written; otherwise a
// one-line explanation for the operator (the server still runs without a log).
std::string DataDirectoryProblem(const std::string& dir);

}  // namespace kq
