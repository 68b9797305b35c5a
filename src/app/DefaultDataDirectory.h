// Where the data directory is when --data-dir does not say.
#pragma once

#include <string>

namespace kq {

// What the choice depends on, read by the caller.
struct DataDirectoryFacts {
  std::string exe_dir;  // the program's folder, ending in '/'
  bool exe_dir_writable = true;
  std::string xdg_state_home;  // $XDG_STATE_HOME, empty when unset
  std::string home;            // $HOME, empty when unset
};

// The program's folder, as on Windows, unless it is a system folder (under
// /usr, or not writable by this user): then the XDG state directory,
// $XDG_STATE_HOME/kavrinqelt/ (taken only when absolute, as the XDG base
// directory rules say), else $HOME/.local/state/kavrinqelt/. With neither
// known, the program's folder. The result ends in '/'. Linux only: Windows
// keeps the program's folder.
std::string DefaultDataDirectory(const DataDirectoryFacts& facts);

}  // namespace kq
