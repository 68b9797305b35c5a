/*
 * Picks the data directory: the program's folder when writable and outside /usr, else a folder
 * under $XDG_STATE_HOME or $HOME.
 */
#include "app/DefaultDataDirectory.h"

namespace kq {

std::string DefaultDataDirectory(const DataDirectoryFacts& facts) {
  const bool system_folder = facts.exe_dir == "/usr/" || facts.exe_dir.starts_with("/usr/");
  if (!system_folder && facts.exe_dir_writable) return facts.exe_dir;
  // A relative $XDG_STATE_HOME is skipped, falling through to $HOME.
  if (facts.xdg_state_home.starts_with('/')) {
    std::string dir = facts.xdg_state_home;
    if (!dir.ends_with('/')) dir += '/';
    return dir + "kavrinqelt/";
  }
  if (facts.home.starts_with('/')) {
    std::string dir = facts.home;
    if (!dir.ends_with('/')) dir += '/';
    return dir + ".local/state/kavrinqelt/";
  }
  return facts.exe_dir;
}

}  // namespace kq
