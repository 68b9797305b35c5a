// kqinterface: the KavrinQelt interface server.
#include <sys/resource.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <string>

#include "app/CommandLine.h"
#include "app/HeadlessRun.h"
#include "app/InterfaceModes.h"
#include "gui/GuiMain.h"

namespace {

// Every idle connection holds a file descriptor: take as many as the system
// allows this process (the soft limit up to the hard one), rather than the
// usual 1024. Gives the connections the listener may keep open, leaving
// descriptors for the log, the card file and the record store of the
// requests; 0 when there is no limit.
size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return 0;
  const size_t descriptors = static_cast<size_t>(limit.rlim_cur);
  return descriptors > 256 ? descriptors - 64 : descriptors / 2;
}

}  // namespace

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

  line.startup.max_connections = RaiseOpenFileLimit();
  const std::string problem = kq::DataDirectoryProblem(line.startup.data_dir);
  if (!problem.empty()) std::fprintf(stderr, "kqinterface: warning: %s\n", problem.c_str());

  if (line.headless) return kq::RunHeadless(line.startup);
  return kq::gui::RunGui(argc, argv, line.startup);
}
