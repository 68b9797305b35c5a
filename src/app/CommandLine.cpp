#include "app/CommandLine.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

namespace kq {

namespace {

// Interface modes by name, and which of them this build can serve.
struct ModeChoice {
  int32_t mode;
  bool available;
};
const std::map<std::string, ModeChoice> kModes = {
    {"member", {3, true}}, {"doorlock", {1, false}}, {"police", {2, false}}};

const std::vector<std::string> kReaders = {"vendor", "sim", "pcsc"};

}  // namespace

std::variant<CommandLine, std::string> ParseCommandLine(int argc, const char* const* argv,
                                                        const std::string& exe_dir) {
  CommandLine line;
  line.startup.data_dir = exe_dir;
  bool sim_card_given = false;

  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == "--headless") {
      line.headless = true;
    } else if (arg == "--data-dir" || arg == "--mode" || arg == "--reader" ||
               arg == "--reader-lib" || arg == "--sim-card") {
      if (!value(text) || text.empty()) return "option " + arg + " needs a value";
      if (arg == "--data-dir") {
        line.startup.data_dir = text;
      } else if (arg == "--mode") {
        const auto found = kModes.find(text);
        if (found == kModes.end()) {
          return "invalid value '" + text + "' for --mode (member, doorlock or police)";
        }
        if (!found->second.available) {
          return "mode '" + text + "' is not available in this build; use --mode member";
        }
        line.startup.mode = found->second.mode;
      } else if (arg == "--reader") {
        if (std::find(kReaders.begin(), kReaders.end(), text) == kReaders.end()) {
          return "invalid value '" + text + "' for --reader (vendor, sim or pcsc)";
        }
        if (text == "pcsc") {
          return "reader 'pcsc' is not available in this build; use --reader vendor or sim";
        }
        line.startup.reader.kind = text;
      } else if (arg == "--reader-lib") {
        line.startup.reader.library_path = text;
      } else {
        line.startup.reader.sim_card = text;
        sim_card_given = true;
      }
    } else {
      return "unknown option '" + arg + "' (see --help)";
    }
  }

  if (!sim_card_given) {
    std::string dir = line.startup.data_dir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    line.startup.reader.sim_card = dir + "SimCard.mfd";
  }
  return line;
}

std::string UsageText() {
  return "Usage: kqinterface [options]\n"
         "KavrinQelt interface server: answers member-card requests from the hotel\n"
         "management system on TCP (one XML line in, one XML response out).\n"
         "\n"
         "Options:\n"
         "  --data-dir DIR        directory of Option.ini, the daily yyyymmdd.LOG files\n"
         "                        and the simulated card (default: the executable's)\n"
         "  --headless            no window: serve until SIGINT or SIGTERM\n"
         "  --mode member         interface mode (only member in this build)\n"
         "  --reader vendor|sim   card reader backend (default vendor)\n"
         "  --reader-lib PATH     the reader maker's library (default libdcrf32.so)\n"
         "  --sim-card FILE       the card on the simulated reader (default\n"
         "                        DATA_DIR/SimCard.mfd; no file means no card)\n"
         "  --help, --version     this text, the version\n";
}

std::string ExecutableDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "./";
  return exe.parent_path().string() + "/";
}

}  // namespace kq
