// The housekeeping of daily log files in a real headless kqinterface:
// LogKeepDays in Option.ini and old log files in the data directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "log/LogFile.h"
#include "platform/LocalTime.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq::test {
namespace {

// The daily log file of `dir` for the day `days` before today.
std::string DailyFileDaysBefore(const std::string& dir, int days) {
  std::tm local{};
  platform::LocalTime(std::time(nullptr), &local);
  local.tm_mday -= days;
  local.tm_hour = 12;  // midday, clear of any summer-time change
  local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return TLogFile::FileNameFor(dir, std::mktime(&local));
}

TEST(LogUpkeepProcessTest, OldDailyLogsGoAtStartOnlyWhenLogKeepDaysIsSet) {
  const struct {
    const char* settings;  // added to [SysOption]
    bool removes;
  } cases[] = {
      {"", false},
      {"LogKeepDays=-1\r\n", false},
      {"LogKeepDays=2\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    TempDir dir;
    const std::string today = DailyFileDaysBefore(dir.path(), 0);
    const std::vector<std::string> recent = {DailyFileDaysBefore(dir.path(), 1),
                                             DailyFileDaysBefore(dir.path(), 2),
                                             dir.File("20000101.LOG.bak"), dir.File("notes.txt")};
    const std::vector<std::string> old = {DailyFileDaysBefore(dir.path(), 3),
                                          DailyFileDaysBefore(dir.path(), 40)};
    for (const std::string& path : recent) WriteFile(path, "kept\r\n");
    for (const std::string& path : old) WriteFile(path, "old\r\n");
    const uint16_t port = FreePort();
    WriteOptionIni(dir.path(), port, c.settings);

    ServerProcess server(dir.path(), port, {"--reader", "sim"});
    // Listening, so start-up is done.
    for (const std::string& path : recent) EXPECT_EQ(ReadFile(path), "kept\r\n") << path;
    for (const std::string& path : old) EXPECT_EQ(FileExists(path), !c.removes) << path;
    EXPECT_EQ(server.Stop(), 0);

    if (DailyFileDaysBefore(dir.path(), 0) != today) GTEST_SKIP() << "the day changed meanwhile";
    const std::vector<std::string> entries = LogEntries(today);
    const std::string line = Utf8ToLocal("已删除 2 个超过 2 天的日志文件");
    EXPECT_EQ(std::count(entries.begin(), entries.end(), line), c.removes ? 1 : 0);
  }
}

}  // namespace
}  // namespace kq::test
