// The windowed run of the server.
#pragma once

#include <memory>

#include "server/Mode.h"
#include "server/ServerProcess.h"

namespace kq::gui {

// Runs the server with its operator window: checks that a display can be
// used (otherwise prints one line suggesting --headless on standard error and
// returns 2), creates the application object, runs start-up (TServerProcess,
// with the window's operator dialogs, TWindowDialogs), RunMainWindow
// until the window closes (with the administrator password, or on SIGINT or
// SIGTERM without it), then shutdown. Returns the process exit code (0 after
// an orderly stop). `mode` is the mode object to serve (null: made from
// `options.mode`).
int RunGui(int argc, char** argv, const StartupOptions& options,
           std::unique_ptr<TMode> mode = nullptr);

}  // namespace kq::gui
