// The operation log: one file per start-up day, one time-stamped line per
// entry, 8-bit (GBK) text written byte for byte.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "base/Mutex.h"

namespace kq {

class TLogFile {
 public:
  // The clock gives the local time of an entry; the default is the system's.
  using Clock = std::function<std::time_t()>;

  // Stores the full path of the log file; does not touch the file.
  explicit TLogFile(std::string file_name, Clock clock = {});

  // "<dir>/yyyymmdd.LOG" for the local date of `now`; `dir` may or may not
  // end with a path separator.
  static std::string FileNameFor(const std::string& dir, std::time_t now);

  // Appends "yyyy-mm-dd hh:nn:ss " + text + CR LF: opens the file (creating
  // it when absent), writes the entry, closes it. Entries of concurrent
  // callers never mix. Any input/output failure drops the entry silently.
  void WriteLog(std::string_view text) EXCLUDES(mutex_);

  const std::string FileName;

 private:
  Clock clock_;
  Mutex mutex_;  // held across one entry's open, write and close
};

}  // namespace kq
