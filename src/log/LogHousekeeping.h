// Removal of old daily operation log files ("yyyymmdd.LOG") from the data
// directory. Called from any thread; what it touches is the directory only.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kq {

// The day of a daily log file: the date its name gives as a count of days,
// one more for each later date. Nullopt unless `name` is exactly eight digits forming a date that
// exists (year 0001 to 9999) followed by ".LOG"; the extension's case counts
// where the system's file names do (Linux), not where they ignore it
// (Windows).
std::optional<int64_t> DailyLogDay(std::string_view name);

// The day (as DailyLogDay counts) of a local date.
int64_t DayOf(const std::tm& local);

struct TLogRemoval {
  std::vector<std::string> removed;  // full paths of the files removed
  // Full path of each file that could not be removed, with the system's
  // reason.
  std::vector<std::pair<std::string, std::string>> failed;
  // Empty, or the system's reason why the directory could not be read (then
  // nothing was removed).
  std::string unreadable;
};

// Removes from `dir` (ending in a separator or not) every plain file that
// DailyLogDay recognises whose day is more than `keep_days` days before
// `today`: with keep_days 2 on day D, days D-3 and earlier go, D-2 stays.
// Directories, symbolic links and every other file are never touched, nor
// the file named `in_use` (a name within `dir`, compared as the system
// compares file names). `keep_days` must be at least 1.
TLogRemoval RemoveOldLogs(const std::string& dir, int64_t today, int32_t keep_days,
                          std::string_view in_use);

}  // namespace kq
