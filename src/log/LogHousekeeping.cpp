/*
 * Turns daily log file names into day counts and removes the files that are too old. DailyLogDay
 * accepts a name only if it has the right length, extension and digits and forms a real date.
 * DayOf counts a local time the same way, so both sides of the age test use one scale.
 * RemoveOldLogs lists the plain files of the directory and passes each name through DailyLogDay,
 * the age test and the in-use check. Each removal goes into the result, and so does each failure
 * with its errno text.
 */
#include "log/LogHousekeeping.h"

#include <cerrno>
#include <cstring>

#include "platform/FileNames.h"
#include "platform/Files.h"
#include "text/DateTime.h"

namespace kq {

namespace {

constexpr std::string_view kExtension = ".LOG";
constexpr int64_t kSecondsPerDay = 86400;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Two file names as the system compares them.
bool SameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    // Only ASCII a-z are folded, and only where kFileNamesIgnoreCase is set; elsewhere any
    // differing byte makes the names unequal.
    if (!platform::kFileNamesIgnoreCase || Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Days since 1899-12-30 (negative before); the time of day is midnight, so
// the division is exact.
int64_t DayOfCivil(const TCivilTime& civil) {
  return TDateTime::FromCivil(civil).Seconds() / kSecondsPerDay;
}

}  // namespace

std::optional<int64_t> DailyLogDay(std::string_view name) {
  constexpr size_t kDigits = 8;
  // Exactly 8 + 4 = 12 bytes: a name like "1.LOG", or one carrying a directory, fails here before
  // any digit is read.
  if (name.size() != kDigits + kExtension.size()) return std::nullopt;
  if (!SameFileName(name.substr(kDigits), kExtension)) return std::nullopt;
  int value[kDigits];
  for (size_t i = 0; i < kDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    value[i] = name[i] - '0';
  }
  TCivilTime civil;
  civil.year = value[0] * 1000 + value[1] * 100 + value[2] * 10 + value[3];
  civil.month = value[4] * 10 + value[5];
  civil.day = value[6] * 10 + value[7];
  // Eight digits that form no date, such as month 13 or day 00, are not daily logs, so they are
  // never removed.
  if (!IsValidCivil(civil)) return std::nullopt;
  return DayOfCivil(civil);
}

int64_t DayOf(const std::tm& local) {
  TCivilTime civil;
  // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 to reach the civil date
  // DailyLogDay builds.
  civil.year = local.tm_year + 1900;
  civil.month = local.tm_mon + 1;
  civil.day = local.tm_mday;
  return DayOfCivil(civil);
}

TLogRemoval RemoveOldLogs(const std::string& dir, int64_t today, int32_t keep_days,
                          std::string_view in_use) {
  TLogRemoval result;
  std::vector<std::string> names;
  if (!platform::ListPlainFiles(dir, &names)) {
    // errno is read immediately after the failed listing; the pass stops here and removes nothing.
    result.unreadable = std::strerror(errno);
    return result;
  }
  // A separator is added only when dir lacks one, so "logs" and "logs/" both give "logs/" + name;
  // an empty dir leaves the bare name.
  const std::string prefix =
      dir.empty() || platform::PathSeparators().find(dir.back()) != std::string_view::npos
          ? dir
          : dir + "/";
  for (const std::string& name : names) {
    const std::optional<int64_t> day = DailyLogDay(name);
    // Skipped: names that are not daily logs, files whose age in days is at most keep_days, and
    // the file being written.
    if (!day || today - *day <= keep_days || SameFileName(name, in_use)) continue;
    const std::string path = prefix + name;
    if (platform::RemoveFile(path)) {
      result.removed.push_back(path);
    } else {
      // The reason is captured before any later call can change errno; the loop goes on, so one
      // failure does not stop the pass.
      result.failed.emplace_back(path, std::strerror(errno));
    }
  }
  return result;
}

}  // namespace kq
