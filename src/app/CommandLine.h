// The command line of kqinterface.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <variant>

#include "server/Mode.h"
#include "server/ServerProcess.h"

namespace kq {

struct CommandLine {
  StartupOptions startup;
  // The mode object of startup.mode, which accepted the options.
  std::unique_ptr<TMode> mode;
  bool headless = false;
  bool service = false;  // Windows: run headless as a service (implies headless)
  bool help = false;
  bool version = false;
  bool check_config = false;  // report the settings and problems, start nothing
  // The options that took a value, as given ("--mode", ...).
  std::set<std::string> given;
};

// Parses the arguments after the program name. `default_data_dir` is the
// data directory when --data-dir does not say. Gives the parsed line, or a one-line error naming
// the offending option or value.
std::variant<CommandLine, std::string> ParseCommandLine(int argc, const char* const* argv,
                                                        const std::string& default_data_dir);

// The text of --help.
std::string UsageText();

}  // namespace kq
