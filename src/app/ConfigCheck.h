// kqinterface --check-config: Option.ini and the command line read as a
// start would read them, without starting anything or changing any file.
#pragma once

#include <string>

namespace kq {

struct CommandLine;

struct ConfigCheck {
  // UTF-8 lines: the settings file, then every key of every section with its
  // effective value and where it comes from ("Option.ini" or "default"),
  // then the command line's choices, then the problems and a summary line.
  std::string report;
  // Problems that keep something from working (a listener that cannot
  // start, a reader library that cannot be loaded, a store that cannot be
  // opened, a card sector no card has, ...).
  int errors = 0;
  // Values read leniently or that do nothing (a value that is not a number
  // and gives the default, an unknown key or section, a name in another
  // case, a second key or section of one name).
  int warnings = 0;
};

// Checks `line` as parsed (its mode object accepted the options). Loads the
// reader library or device module the line names, and connects to a
// PostgreSQL store and disconnects; creates no file. Never throws but for
// memory exhaustion.
ConfigCheck CheckConfig(const CommandLine& line);

}  // namespace kq
