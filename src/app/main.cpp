// kqinterface: the KavrinQelt interface server.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/HeadlessRun.h"
#include "app/InterfaceModes.h"
#include "platform/Console.h"
#include "platform/Descriptors.h"
#include "platform/FileNames.h"
#include "platform/Service.h"
#ifdef KQ_WITH_GUI
#include "gui/GuiMain.h"
#endif

// Arguments are first converted to UTF-8; `pointers` points into `arguments`, so that vector must
// outlive ParseCommandLine. A parse error exits with 2 before anything starts.
int main(int argc, char** argv) {
  kq::platform::UseUtf8Output();
  const std::vector<std::string> arguments = kq::platform::Utf8Arguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  auto parsed = kq::ParseCommandLine(static_cast<int>(pointers.size()), pointers.data(),
                                     kq::platform::ExecutableDirectory());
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
    std::puts("kqinterface 1.0.0.0");
    return 0;
  }

  // A --device-lib module is loaded here, through the served mode's load_module, before any
  // start-up step; a load failure exits with 2 and its one-line reason.
  kq::DeviceChoice& device = line.startup.device;
  if (!device.library_path.empty()) {
    try {
      device.module = kq::FindModeRow(line.startup.mode)->load_module(device.library_path);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "kqinterface: %s\n", error.what());
      return 2;
    }
  }

  // The connection limit is whatever the raised open-file limit allows.
  line.startup.max_connections = kq::platform::RaiseOpenFileLimit();
  const std::string problem = kq::DataDirectoryProblem(line.startup.data_dir);
  // A data-directory problem only warns; the run goes on.
  if (!problem.empty()) std::fprintf(stderr, "kqinterface: warning: %s\n", problem.c_str());

  if (line.service) {
    std::string error;
    const int result = kq::platform::RunAsService(
        "kqinterface", [&] { return kq::RunHeadless(line.startup); }, &error);
    if (!error.empty()) std::fprintf(stderr, "kqinterface: --service: %s\n", error.c_str());
    // A negative result from RunAsService is reported as exit code 2; any other result is passed
    // on.
    return result < 0 ? 2 : result;
  }
#ifdef KQ_WITH_GUI
  if (line.headless) return kq::RunHeadless(line.startup);
  return kq::gui::RunGui(argc, argv, line.startup);
#else
  // A build without the window (the Windows cross build) always serves
  // headless.
  return kq::RunHeadless(line.startup);
#endif
}
