// kqinterface: the KavrinQelt interface server. Sits above the core and the
// window: parses the command line, then runs the server headless, as a
// Windows service, or with its window.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/CommandLine.h"
#include "app/ConfigCheck.h"
#include "app/DefaultDataDirectory.h"
#include "app/HeadlessRun.h"
#include "base/ProgramMain.h"
#include "log/LogFile.h"
#include "platform/Console.h"
#include "platform/Descriptors.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Service.h"
#include "platform/StopRequests.h"
#ifdef KQ_WITH_GUI
#include "gui/GuiMain.h"
#endif

namespace {

// The data directory when --data-dir does not say (see DefaultDataDirectory).
std::string DefaultDataDirectory(const std::string& exe_dir) {
#ifdef _WIN32
  return exe_dir;
#else
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  return kq::DefaultDataDirectory({.exe_dir = exe_dir,
                                   .exe_dir_writable = kq::platform::MayWriteDirectory(exe_dir),
                                   .xdg_state_home = state != nullptr ? state : "",
                                   .home = home != nullptr ? home : ""});
#endif
}

int Run(int argc, char** argv) {
  const std::vector<std::string> arguments = kq::platform::Utf8Arguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  const std::string exe_dir = kq::platform::ExecutableDirectory();
  const std::string default_data_dir = DefaultDataDirectory(exe_dir);
  auto parsed =
      kq::ParseCommandLine(static_cast<int>(pointers.size()), pointers.data(), default_data_dir);
  if (const std::string* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "kqinterface: %s\n", error->c_str());
    return 2;
  }
  kq::CommandLine& line = std::get<kq::CommandLine>(parsed);
  if (line.help) {
    std::fputs(kq::UsageText().c_str(), stdout);
    return 0;
  }
  if (line.version) {
    std::puts("kqinterface " KQ_VERSION);
    return 0;
  }
  if (line.check_config) {
    const kq::ConfigCheck check = kq::CheckConfig(line);
    std::fputs(check.report.c_str(), stdout);
    return check.errors > 0 ? 1 : 0;
  }

  kq::DeviceChoice& device = line.startup.device;
  if (!device.library_path.empty()) {
    try {
      device.module = line.mode->LoadModule(device.library_path);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "kqinterface: %s\n", error.what());
      return 2;
    }
  }

  if (line.startup.data_dir == default_data_dir && default_data_dir != exe_dir) {
    std::error_code ignored;  // a failure is reported just below
    std::filesystem::create_directories(default_data_dir, ignored);
  }
  line.startup.max_connections = kq::platform::RaiseOpenFileLimit();
  const std::string problem = kq::DataDirectoryProblem(
      line.startup.data_dir, kq::TLogFile::FileNameFor(line.startup.data_dir, std::time(nullptr)));
  if (!problem.empty()) std::fprintf(stderr, "kqinterface: warning: %s\n", problem.c_str());

  if (line.service) {
    std::string error;
    const int result = kq::platform::RunAsService(
        "kqinterface",
        [&] {
          // The service's run is on a thread of the service dispatcher.
          return kq::RunProgram(
              "kqinterface", [&] { return kq::RunHeadless(line.startup, std::move(line.mode)); });
        },
        &error);
    if (!error.empty()) std::fprintf(stderr, "kqinterface: --service: %s\n", error.c_str());
    return result < 0 ? 2 : result;
  }
#ifdef KQ_WITH_GUI
  if (line.headless) return kq::RunHeadless(line.startup, std::move(line.mode));
  return kq::gui::RunGui(argc, argv, line.startup, std::move(line.mode));
#else
  // A build without the window (the Windows cross build) always serves
  // headless.
  return kq::RunHeadless(line.startup, std::move(line.mode));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists: SIGINT and SIGTERM are then only ever taken by
  // the run's StopRequests, on its own thread.
  kq::platform::BlockStopSignals();
  kq::platform::UseParentConsole();  // the windowed Windows build has no console of its own
  kq::platform::UseUtf8Output();
  return kq::RunProgram("kqinterface", [&] { return Run(argc, argv); });
}
