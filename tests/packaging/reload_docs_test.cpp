// docs/settings.md marks every key of Option.ini as changed by a reload or
// not, as the server does, so that the page and the program cannot drift
// apart.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "server/SettingsReload.h"
#include "settings/Option.h"
#include "settings/SettingsTable.h"
#include "settings/SysOption.h"
#include "support/TestSupport.h"

namespace kq::test {
namespace {

TEST(ReloadDocsTest, TheSettingsPageMarksEveryKeyAsTheServerReloadsIt) {
  const std::string page = ReadFile(std::string(KQ_SOURCE_DIR) + "/docs/settings.md");
  const size_t section = page.find("\n## Reloading while serving\n");
  ASSERT_NE(section, std::string::npos);
  // "| `[Section]` | `Key` | at once ... |" or "| ... | next start |".
  const std::regex row(R"(\| `\[(\w+)\]` \| `(\w+)` \| (at once|next start)[^|]*\|)");
  std::map<std::string, bool> documented;  // "Section.Key" -> at once
  const std::string table = page.substr(section);
  for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it) {
    const std::string key = (*it)[1].str() + "." + (*it)[2].str();
    EXPECT_TRUE(documented.emplace(key, (*it)[3].str() == "at once").second) << "twice: " << key;
  }

  std::set<std::string> live;
  for (const std::string_view name : LiveSettingNames())
    live.insert("SysOption." + std::string(name));
  std::map<std::string, bool> served;
  for (const SettingKey<TSysOption>& key : TSysOption::Keys()) {
    const std::string name = std::string(key.section) + "." + std::string(key.name);
    served[name] = live.count(name) > 0;
  }
  for (const SettingKey<TOption>& key : TOption::Keys()) {
    served[std::string(key.section) + "." + std::string(key.name)] = false;
  }
  for (const std::string& name : live) EXPECT_TRUE(served.count(name)) << "not a key: " << name;
  EXPECT_EQ(documented, served);
}

}  // namespace
}  // namespace kq::test
