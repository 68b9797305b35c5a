#include "log/LogFile.h"

#include <cstdio>
#include <utility>

#include "platform/Files.h"
#include "platform/LocalTime.h"

namespace kq {

TLogFile::TLogFile(std::string file_name, Clock clock)
    : FileName(std::move(file_name)),
      clock_(clock ? std::move(clock) : Clock([] { return std::time(nullptr); })) {}

std::string TLogFile::FileNameFor(const std::string& dir, std::time_t now) {
  std::tm local{};
  platform::LocalTime(now, &local);
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d.LOG", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  // An empty directory means the current one.
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

void TLogFile::WriteLog(std::string_view text) {
  MutexLock lock(&mutex_);
  const std::time_t now = clock_();
  std::tm local{};
  if (!platform::LocalTime(now, &local)) return;
  char stamp[32];
  const int stamp_length =
      std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (stamp_length <= 0 || static_cast<size_t>(stamp_length) >= sizeof stamp) return;

  std::string entry;
  entry.reserve(static_cast<size_t>(stamp_length) + text.size() + 2);
  entry.append(stamp, static_cast<size_t>(stamp_length));
  entry.append(text);
  entry.append("\r\n");

  // Appending puts each write at the end of the file as a whole, so entries
  // of another process writing the same file do not mix with ours either.
  platform::File file = platform::File::Open(FileName, platform::OpenMode::kAppend, 0644);
  if (!file.is_open()) return;             // the entry is dropped
  file.Write(entry.data(), entry.size());  // on a failure the rest is dropped
}

}  // namespace kq
