// The operation log: one time-stamped line per entry, 8-bit (GBK) text
// written byte for byte.
//
// Files: a log made with a file name writes every entry into that file. A
// daily log (Daily) writes into "<dir>/yyyymmdd.LOG" named for the day it
// was made, all the run, unless SetUpkeep asks it to move to each new day's
// file after midnight or to remove old daily files of `dir`. No file is held
// open between entries.
//
// Threads: every member may be called from any thread; entries of concurrent
// callers never mix and none is lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/Mutex.h"
#include "text/LocalText.h"

namespace kq::platform {
class File;
}

namespace kq {

class TServerEvents;

class TLogFile {
 public:
  // The clock gives the local time of an entry; the default is the system's.
  using Clock = std::function<std::time_t()>;

  // The administrator's choice for the daily files; both off by default.
  struct Upkeep {
    // Above 0: daily files of the directory dated more than this many days
    // before today are removed (see SetUpkeep). 0 or less: none ever is.
    int32_t keep_days = 0;
    // Each entry goes to the file of its own day: the first entry after
    // midnight starts the new day's file. Off: the file of the day the log
    // was made takes every entry.
    bool rolls_daily = false;
  };

  // A log writing every entry into `file_name`; does not touch the file.
  explicit TLogFile(std::string file_name, Clock clock = {});

  // The daily log of the directory `dir` (with or without a trailing
  // separator), writing into FileNameFor(dir, clock()) until SetUpkeep says
  // otherwise; does not touch the file. `events` (may be null) is told of
  // each entry of WriteLog written or dropped (LogWritten), outside the
  // log's lock.
  static std::shared_ptr<TLogFile> Daily(const std::string& dir, Clock clock = {},
                                         std::shared_ptr<TServerEvents> events = nullptr);

  // "<dir>/yyyymmdd.LOG" for the local date of `now`; `dir` may or may not
  // end with a path separator.
  static std::string FileNameFor(const std::string& dir, std::time_t now);

  // Applies `upkeep` to a daily log (a log made with a file name ignores it).
  // With keep_days above 0 old daily files are removed right away and again
  // at the first entry of each later day, never the file the log is
  // writing; every pass that removed a file, and every file that could not
  // be removed, leaves a line in the log. Directories, symbolic links and
  // other files are never touched.
  void SetUpkeep(Upkeep upkeep) EXCLUDES(mutex_);

  // Appends "yyyy-mm-dd hh:nn:ss " + text + CR LF: opens the file (creating
  // it when absent), writes the entry, closes it. `text` is GBK (LocalText:
  // UTF-8 text must be converted first). Entries of concurrent callers never
  // mix. Any input/output failure drops the entry silently.
  void WriteLog(const LocalText& text) EXCLUDES(mutex_);

  // The file of the first entry: the one given, or the daily file of the day
  // the log was made.
  const std::string FileName;

 private:
  // The daily log of `daily_dir` made at `now` (Daily).
  TLogFile(std::string daily_dir, Clock clock, std::time_t now,
           std::shared_ptr<TServerEvents> events);

  // Moves to the day of `local` (a new file when rolling daily, a removal
  // pass when keeping days) and writes the lines of such a pass.
  void FollowDay(const std::tm& local) REQUIRES(mutex_);
  // Removes old daily files and logs the outcome, stamped with `local`.
  void RemoveOldFiles(const std::tm& local) REQUIRES(mutex_);
  // Makes `name` the file of the next entries.
  void SetFileName(std::string name) REQUIRES(mutex_);
  // Appends one entry stamped with `local` to the current file.
  void Append(const std::tm& local, const LocalText& text) REQUIRES(mutex_);
  // Appends one entry stamped with `local` to `file`, the current file
  // opened; dropped when it is not open. Gives the bytes written, 0 when
  // the entry was dropped.
  size_t AppendTo(platform::File& file, const std::tm& local, const LocalText& text)
      REQUIRES(mutex_);

  const std::string daily_dir_;  // empty for a log made with a file name
  const bool daily_;
  const Clock clock_;
  const std::shared_ptr<TServerEvents> events_;  // may be null
  // Held across stamping and writing one entry (not its open and close),
  // and across a removal pass with its lines.
  Mutex mutex_;
  Upkeep upkeep_ GUARDED_BY(mutex_);
  // Where the next entry goes: changed under the lock, read before taking it
  // too (WriteLog opens the file first).
  std::atomic<std::shared_ptr<const std::string>> file_name_;
  int64_t day_ GUARDED_BY(mutex_) = 0;  // of the latest entry or removal pass
};

}  // namespace kq
