// kqinterface: the KavrinQelt interface server.
#include <cstdio>
#include <exception>
#include <string>

#include "app/CommandLine.h"
#include "app/HeadlessRun.h"
#include "app/InterfaceModes.h"
#include "gui/GuiMain.h"

int main(int argc, char** argv) {
  auto parsed = kq::ParseCommandLine(argc - 1, argv + 1, kq::ExecutableDirectory());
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

  kq::DeviceChoice& device = line.startup.device;
  if (!device.library_path.empty()) {
    try {
      device.module = kq::FindModeRow(line.startup.mode)->load_module(device.library_path);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "kqinterface: %s\n", error.what());
      return 2;
    }
  }

  const std::string problem = kq::DataDirectoryProblem(line.startup.data_dir);
  if (!problem.empty()) std::fprintf(stderr, "kqinterface: warning: %s\n", problem.c_str());

  if (line.headless) return kq::RunHeadless(line.startup);
  return kq::gui::RunGui(argc, argv, line.startup);
}
