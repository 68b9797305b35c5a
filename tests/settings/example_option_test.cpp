// The example Option.ini the package installs (packaging/Option.ini.example):
// it holds every key, each at its default, so that it cannot drift from the
// settings classes.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>

#include "settings/Option.h"
#include "settings/SettingsTable.h"
#include "settings/SysOption.h"
#include "support/TestSupport.h"

namespace kq {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

const std::string kExample = KQ_SOURCE_DIR "/packaging/Option.ini.example";

void ExpectSameValues(const TSysOption& a, const TSysOption& b) {
  EXPECT_EQ(a.Password.Get(), b.Password.Get());
  EXPECT_EQ(a.DoorlockPortNo.Get(), b.DoorlockPortNo.Get());
  EXPECT_EQ(a.PolicePortNo.Get(), b.PolicePortNo.Get());
  EXPECT_EQ(a.MemberPortNo.Get(), b.MemberPortNo.Get());
  EXPECT_EQ(a.ScanPortNo.Get(), b.ScanPortNo.Get());
  EXPECT_EQ(a.DelayMinutes.Get(), b.DelayMinutes.Get());
  EXPECT_EQ(a.DelayMinutes2.Get(), b.DelayMinutes2.Get());
  EXPECT_EQ(a.UseNativeDoorlockDb.Get(), b.UseNativeDoorlockDb.Get());
  EXPECT_EQ(a.SaveDoorlockRecord.Get(), b.SaveDoorlockRecord.Get());
  EXPECT_EQ(a.AllowedClients.Get(), b.AllowedClients.Get());
  EXPECT_EQ(a.LogKeepDays.Get(), b.LogKeepDays.Get());
  EXPECT_EQ(a.LogRollsDaily.Get(), b.LogRollsDaily.Get());
  EXPECT_EQ(a.RequestTimeoutSeconds.Get(), b.RequestTimeoutSeconds.Get());
  EXPECT_EQ(a.MaxConnectionsPerClient.Get(), b.MaxConnectionsPerClient.Get());
  EXPECT_EQ(a.LogGuestData.Get(), b.LogGuestData.Get());
  EXPECT_EQ(a.SystemLog.Get(), b.SystemLog.Get());
}

void ExpectSameValues(const TOption& a, const TOption& b) {
  EXPECT_EQ(a.PortName.Get(), b.PortName.Get());
  EXPECT_EQ(a.Sector.Get(), b.Sector.Get());
  EXPECT_EQ(a.IsInputPwd.Get(), b.IsInputPwd.Get());
  EXPECT_EQ(a.IsTwoChannelCard.Get(), b.IsTwoChannelCard.Get());
  EXPECT_EQ(a.IsKavrinCard.Get(), b.IsKavrinCard.Get());
  EXPECT_EQ(a.CardTypeName.Get(), b.CardTypeName.Get());
}

TEST(ExampleOptionTest, LoadsAsExactlyTheDefaults) {
  const std::string text = ReadFile(kExample);
  ASSERT_FALSE(text.empty()) << kExample;
  TempDir dir;
  const std::string path = dir.File("Option.ini");
  WriteFile(path, text);

  TSysOption sys(path);
  sys.Load();
  ExpectSameValues(sys, TSysOption(dir.File("absent.ini")));
  TOption option(path);
  option.Load();
  ExpectSameValues(option, TOption(dir.File("absent.ini")));
}

TEST(ExampleOptionTest, HoldsEveryKeyWrittenAsASaveWritesIt) {
  // A save of the defaults replaces each key's value by the same text and
  // adds a key the file lacks: the file must stay byte for byte.
  const std::string text = ReadFile(kExample);
  TempDir dir;
  const std::string path = dir.File("Option.ini");
  WriteFile(path, text);
  TSysOption(path).Save();
  TOption(path).Save();
  EXPECT_EQ(ReadFile(path), text);

  // The operation keys are never saved: each must be there by itself
  // (LoadsAsExactlyTheDefaults shows its value is the default).
  for (const std::string key :
       {"AllowedClients", "LogKeepDays", "LogRollsDaily", "RequestTimeoutSeconds",
        "MaxConnectionsPerClient", "LogGuestData", "SystemLog", "MetricsListen",
         "MetricsAllowedClients"}) {
    EXPECT_NE(text.find("\n" + key + "="), std::string::npos) << key;
  }
}

TEST(ExampleOptionTest, IsPlainAsciiWithCommentsOfItsOwn) {
  // ASCII reads the same as GBK; every line is a comment, a section, a key
  // or empty.
  const std::string text = ReadFile(kExample);
  size_t keys = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    for (const char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
    if (line.empty() || line[0] == ';' || line[0] == '[') continue;
    EXPECT_NE(line.find('='), std::string::npos);
    ++keys;
  }
  // Every key of both settings classes, once.
  EXPECT_EQ(keys, TSysOption::Keys().size() + TOption::Keys().size());
}

}  // namespace
}  // namespace kq
