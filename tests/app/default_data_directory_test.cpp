// The data directory when --data-dir does not say: the program's folder,
// unless that is a system folder; then the XDG state directory.
#include "app/DefaultDataDirectory.h"

#include <gtest/gtest.h>

namespace kq {
namespace {

TEST(DefaultDataDirectoryTest, ProgramFolderUnlessASystemFolder) {
  const struct {
    const char* name;
    // Facts are given in order as program folder, whether it is writable, XDG_STATE_HOME and home
    // directory; every expected path ends in '/'.
    DataDirectoryFacts facts;
    std::string expected;
  } cases[] = {
      {"a folder of the user's", {"/home/desk/kq/", true, "", "/home/desk"}, "/home/desk/kq/"},
      {"under /usr", {"/usr/bin/", true, "", "/root"}, "/root/.local/state/kavrinqelt/"},
      {"/usr itself", {"/usr/", true, "", "/root"}, "/root/.local/state/kavrinqelt/"},
      {"not under /usr, only named alike", {"/usr2/bin/", true, "", "/root"}, "/usr2/bin/"},
      {"not writable",
       {"/opt/kq/", false, "", "/home/desk/"},
       "/home/desk/.local/state/kavrinqelt/"},
      {"XDG_STATE_HOME first",
       {"/usr/bin/", true, "/var/state", "/root"},
       "/var/state/kavrinqelt/"},
      {"XDG_STATE_HOME ending in '/'",
       {"/usr/bin/", true, "/var/state/", "/root"},
       "/var/state/kavrinqelt/"},
      {"a relative XDG_STATE_HOME is ignored",
       {"/usr/bin/", true, "state", "/root"},
       "/root/.local/state/kavrinqelt/"},
      {"no home known", {"/usr/bin/", true, "", ""}, "/usr/bin/"},
  };
  // Traced: /usr/bin/ with home /root gives /root/.local/state/kavrinqelt/, but /usr2/bin/ is kept
  // because only /usr or a folder under it counts. With no home and no absolute XDG_STATE_HOME,
  // even /usr/bin/ is kept.
  for (const auto& c : cases) {
    // The case name labels a failing comparison, since this loop uses no SCOPED_TRACE.
    EXPECT_EQ(DefaultDataDirectory(c.facts), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kq
