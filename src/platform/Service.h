// Running as a system service. Windows: a service of the Service Control
// Manager (installed with sc.exe, its command line ending in "--service").
// Linux: systemd runs the program as it is, so there is no such mode.
#pragma once

#include <functional>
#include <string>

namespace kq::platform {

// Whether this system has the mode (Windows).
bool ServiceModeAvailable();

// Runs `run` as the service `name` on the calling (main) thread's behalf:
// connects to the Service Control Manager, reports the service running,
// turns its stop and shutdown controls into the stop request "service stop"
// (StopRequests::Request) and its parameter-change control into the reload
// request "service paramchange" (ReloadRequests::Request), and reports it
// stopped once `run` returns, with
// `run`'s result as the service's exit code. Returns `run`'s result; -1
// with a one-line reason in `*error` when the process was not started by
// the Service Control Manager (or the mode is not available).
int RunAsService(const std::string& name, const std::function<int()>& run, std::string* error);

}  // namespace kq::platform
