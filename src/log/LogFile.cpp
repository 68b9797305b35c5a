#include "log/LogFile.h"

#include <cstdio>
#include <utility>

#include "events/ServerEvents.h"
#include "log/LogHousekeeping.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/LocalTime.h"

namespace kq {

namespace {

TLogFile::Clock OrSystemClock(TLogFile::Clock clock) {
  return clock ? std::move(clock) : TLogFile::Clock([] { return std::time(nullptr); });
}

// "<dir>/yyyymmdd.LOG" for the date of `local`.
std::string DailyFileName(const std::string& dir, const std::tm& local) {
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d.LOG", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  // An empty directory means the current one.
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The day of the local date of `moment`; 0 when it has none.
int64_t DayOfMoment(std::time_t moment) {
  std::tm local{};
  return platform::LocalTime(moment, &local) ? DayOf(local) : 0;
}

// Opens `name` for appending, creating it when absent.
platform::File OpenForAppend(const std::string& name) {
  return platform::File::Open(name, platform::OpenMode::kAppend, 0644);
}

}  // namespace

TLogFile::TLogFile(std::string file_name, Clock clock)
    : FileName(std::move(file_name)),
      daily_(false),
      clock_(OrSystemClock(std::move(clock))),
      file_name_(std::make_shared<const std::string>(FileName)) {}

TLogFile::TLogFile(std::string daily_dir, Clock clock, std::time_t now,
                   std::shared_ptr<TServerEvents> events)
    : FileName(FileNameFor(daily_dir, now)),
      daily_dir_(std::move(daily_dir)),
      daily_(true),
      clock_(std::move(clock)),
      events_(std::move(events)),
      file_name_(std::make_shared<const std::string>(FileName)),
      day_(DayOfMoment(now)) {}

std::shared_ptr<TLogFile> TLogFile::Daily(const std::string& dir, Clock clock,
                                          std::shared_ptr<TServerEvents> events) {
  clock = OrSystemClock(std::move(clock));
  const std::time_t now = clock();
  return std::shared_ptr<TLogFile>(new TLogFile(dir, std::move(clock), now, std::move(events)));
}

std::string TLogFile::FileNameFor(const std::string& dir, std::time_t now) {
  std::tm local{};
  platform::LocalTime(now, &local);
  return DailyFileName(dir, local);
}

void TLogFile::SetUpkeep(Upkeep upkeep) {
  if (!daily_) return;
  MutexLock lock(&mutex_);
  upkeep_ = upkeep;
  std::tm local{};
  if (!platform::LocalTime(clock_(), &local)) return;
  day_ = DayOf(local);
  if (upkeep_.rolls_daily) SetFileName(DailyFileName(daily_dir_, local));
  if (upkeep_.keep_days > 0) RemoveOldFiles(local);
}

void TLogFile::WriteLog(const LocalText& text) {
  // Opening and closing the file are the slow part of an entry, so they are
  // done outside the lock: concurrent callers wait only for each other's
  // write. The entry is stamped under the lock, so entries stay in the order
  // of their stamps. Declared before the lock, the file is closed after it
  // is released.
  const std::shared_ptr<const std::string> opened_name = file_name_.load();
  size_t written = 0;
  {
    platform::File file = OpenForAppend(*opened_name);
    MutexLock lock(&mutex_);
    std::tm local{};
    if (platform::LocalTime(clock_(), &local)) {
      FollowDay(local);
      const std::shared_ptr<const std::string> name = file_name_.load();
      if (name != opened_name) file = OpenForAppend(*name);  // a new day's file
      written = AppendTo(file, local, text);
    }
  }
  if (events_) events_->LogWritten(written, written > 0);
}

void TLogFile::SetFileName(std::string name) {
  file_name_.store(std::make_shared<const std::string>(std::move(name)));
}

void TLogFile::FollowDay(const std::tm& local) {
  if (!daily_) return;
  const int64_t day = DayOf(local);
  if (day == day_) return;
  day_ = day;
  if (upkeep_.rolls_daily) SetFileName(DailyFileName(daily_dir_, local));
  if (upkeep_.keep_days > 0) RemoveOldFiles(local);
}

void TLogFile::RemoveOldFiles(const std::tm& local) {
  const std::shared_ptr<const std::string> name = file_name_.load();
  const size_t separator = platform::LastSeparator(*name);
  const std::string_view in_use =
      separator == std::string::npos ? *name : std::string_view(*name).substr(separator + 1);
  const TLogRemoval removal = RemoveOldLogs(daily_dir_, DayOf(local), upkeep_.keep_days, in_use);
  if (!removal.unreadable.empty()) {
    Append(local, LocalLineFromUtf8("无法读取日志目录 " + daily_dir_ + ": " + removal.unreadable));
  }
  for (const auto& [path, reason] : removal.failed) {
    Append(local, LocalLineFromUtf8("无法删除日志文件 " + path + ": " + reason));
  }
  if (!removal.removed.empty()) {
    Append(local, LocalFromUtf8("已删除 " + std::to_string(removal.removed.size()) + " 个超过 " +
                                std::to_string(upkeep_.keep_days) + " 天的日志文件"));
  }
}

void TLogFile::Append(const std::tm& local, const LocalText& text) {
  platform::File file = OpenForAppend(*file_name_.load());
  AppendTo(file, local, text);
}

size_t TLogFile::AppendTo(platform::File& file, const std::tm& local, const LocalText& text) {
  if (!file.is_open()) return 0;  // the entry is dropped
  char stamp[32];
  const int stamp_length =
      std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (stamp_length <= 0 || static_cast<size_t>(stamp_length) >= sizeof stamp) return 0;

  std::string entry;
  entry.reserve(static_cast<size_t>(stamp_length) + text.bytes().size() + 2);
  entry.append(stamp, static_cast<size_t>(stamp_length));
  entry.append(text.bytes());
  entry.append("\r\n");

  // Appending puts each write at the end of the file as a whole, so entries
  // of another process writing the same file do not mix with ours either.
  // On a failure the rest is dropped.
  return file.Write(entry.data(), entry.size()) ? entry.size() : 0;
}

}  // namespace kq
