/*
 * Tests the dated operation log. TLogFile writes each entry as a local timestamp, a space, the
 * text bytes and CRLF, and a Daily log names its file by local date and removes old daily files as
 * its upkeep settings say. A fixture pins TZ to UTC+8 so that local dates differ from UTC. Each
 * test drives time through an injected clock that is fixed, reads a captured variable, or advances
 * a shared counter. Checks cover entry format, appending, permissions, moving the file between
 * entries, concurrent writers, silent failure, parsing dates from file names, upkeep removal and
 * the midnight roll-over.
 */
#include "log/LogFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/LogHousekeeping.h"
#include "platform/FileNames.h"
#include "support/Environment.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kq {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// 2008-03-15 23:59:30 in China Standard Time (UTC+8), the time zone set by
// the fixture, so that local time really differs from UTC.
const std::time_t kBeforeMidnight = 1205596770;

// Noon of the day `days` after 2008-03-15 (that time zone has no summer time).
std::time_t NoonAfter(int days) { return kBeforeMidnight - 12 * 3600 + days * 86400; }

// Where file names ignore case, "x.log" is a daily log file too.
constexpr bool kNamesIgnoreCase = platform::kFileNamesIgnoreCase;

// Builds the expected upkeep notice in the log's local encoding, converted from UTF-8, so that
// tests can compare it byte for byte with what upkeep writes into the file; for example Removed(3,
// 1) is the notice for three files older than one day.
std::string Removed(size_t count, int keep_days) {
  return Utf8ToLocal("已删除 " + std::to_string(count) + " 个超过 " + std::to_string(keep_days) +
                     " 天的日志文件");
}

class LogFileTest : public ::testing::Test {
 protected:
  // Saves the caller's TZ, then sets the POSIX zone "CST-8" and calls tzset so that localtime uses
  // it. POSIX inverts the sign, so this zone is eight hours east of UTC.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // nullopt records that TZ was unset, so TearDown removes it instead of setting it to an empty
    // value.
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    kq::test::SetEnv("TZ", "CST-8");
    tzset();
  }
  // Restores or removes TZ and reruns tzset, so later tests in the process see the original zone
  // again.
  void TearDown() override {
    if (saved_tz_) {
      kq::test::SetEnv("TZ", saved_tz_->c_str());
    } else {
      kq::test::UnsetEnv("TZ");
    }
    tzset();
  }

  // Every call returns t, so each entry gets the same stamp; kBeforeMidnight prints as 2008-03-15
  // 23:59:30.
  static TLogFile::Clock FixedClock(std::time_t t) {
    return [t] { return t; };
  }

  TempDir dir_;
  std::optional<std::string> saved_tz_;
};

// The directory and the name are joined with one separator: a trailing slash is not doubled, and
// an empty directory yields the bare name. kBeforeMidnight + 31 is 00:00:01 on the 16th, so the
// date in the name moves on.
TEST_F(LogFileTest, FileNameForUsesTheLocalDate) {
  EXPECT_EQ(TLogFile::FileNameFor("/srv/kq", kBeforeMidnight), "/srv/kq/20080315.LOG");
  EXPECT_EQ(TLogFile::FileNameFor("/srv/kq/", kBeforeMidnight), "/srv/kq/20080315.LOG");
  EXPECT_EQ(TLogFile::FileNameFor("data", kBeforeMidnight + 31), "data/20080316.LOG");
  EXPECT_EQ(TLogFile::FileNameFor("", kBeforeMidnight), "20080315.LOG");
}

// Text bytes pass through unchanged: line breaks inside the text are not rewritten, and the only
// CRLF added is the one at the end. The explicit lengths 3 and 25 keep the NUL inside the
// std::string (20 stamp bytes, 3 text bytes, 2 line-end bytes).
TEST_F(LogFileTest, EntryFormat) {
  struct Case {
    const char* name;
    std::string text;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"plain text", "Reader opened", "2008-03-15 23:59:30 Reader opened\r\n"},
      {"GBK bytes kept", "\xD0\xB4\xBF\xA8\xB3\xC9\xB9\xA6",
       "2008-03-15 23:59:30 \xD0\xB4\xBF\xA8\xB3\xC9\xB9\xA6\r\n"},
      {"text over several lines", "first\r\nsecond\nthird",
       "2008-03-15 23:59:30 first\r\nsecond\nthird\r\n"},
      {"empty text", "", "2008-03-15 23:59:30 \r\n"},
      {"NUL byte kept", std::string("a\0b", 3), std::string("2008-03-15 23:59:30 a\0b\r\n", 25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(std::string(c.name) + ".LOG");
    TLogFile log(path, FixedClock(kBeforeMidnight));
    log.WriteLog(LocalText(c.text));
    EXPECT_EQ(ReadFile(path), c.line);
  }
}

// A log made with a path keeps that path. After now += 35 the clock reads 2008-03-16 00:00:05, yet
// the entry is still appended to the existing file, after its earlier contents.
TEST_F(LogFileTest, AppendsToTheFileOfTheStartDay) {
  const std::string path = dir_.File("20080315.LOG");
  WriteFile(path, "earlier run\r\n");
  std::time_t now = kBeforeMidnight;
  TLogFile log(path, [&now] { return now; });
  log.WriteLog(LocalText("before midnight"));
  now += 35;
  log.WriteLog(LocalText("after midnight"));
  EXPECT_EQ(ReadFile(path),
            "earlier run\r\n"
            "2008-03-15 23:59:30 before midnight\r\n"
            "2008-03-16 00:00:05 after midnight\r\n");
}

#ifndef _WIN32  // permission bits and umask
TEST_F(LogFileTest, CreatesTheFileReadableByAll) {
  // umask 022 strips only the group and other write bits, so mode 0644 shows that the file is
  // created readable by all. The mask is restored before the ASSERT, which would otherwise return
  // early and leave it changed.
  const mode_t saved = umask(022);
  const std::string path = dir_.File("new.LOG");
  TLogFile log(path);
  EXPECT_FALSE(test::FileExists(path));  // creation touches nothing
  log.WriteLog(LocalText("x"));
  umask(saved);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}
#endif

// The file is not held open between entries: the operator may move it away,
// and the next entry starts a new file.
TEST_F(LogFileTest, FileMayBeMovedBetweenEntries) {
  const std::string path = dir_.File("day.LOG");
  TLogFile log(path, FixedClock(kBeforeMidnight));
  log.WriteLog(LocalText("one"));
  // The log reopens the file by path for each entry, so after the rename the second entry creates
  // a new file at the old path.
  std::filesystem::rename(path, dir_.File("copy.LOG"));
  log.WriteLog(LocalText("two"));
  EXPECT_EQ(ReadFile(dir_.File("copy.LOG")), "2008-03-15 23:59:30 one\r\n");
  EXPECT_EQ(ReadFile(path), "2008-03-15 23:59:30 two\r\n");
}

// 8 threads of 500 entries give 4000 distinct lines with the same stamp. Each line differs by
// thread and index, so the set matches the expected one only if no entry is lost, torn or merged
// with another.
TEST_F(LogFileTest, ConcurrentEntriesAreCompleteAndNoneIsLost) {
  constexpr int kThreads = 8;
  constexpr int kEntries = 500;
  const std::string path = dir_.File("busy.LOG");
  TLogFile log(path, FixedClock(kBeforeMidnight));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kEntries; ++i) {
        // Long entries, so that a torn or interleaved write would show.
        log.WriteLog(LocalText("thread " + std::to_string(t) + " entry " + std::to_string(i) + " " +
                               std::string(300, static_cast<char>('a' + t))));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::string content = ReadFile(path);
  std::set<std::string> seen;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = content.find("\r\n", start);
    // Every entry must end in CRLF; a partial line left at the end of the file fails here.
    ASSERT_NE(end, std::string::npos);
    seen.insert(content.substr(start, end - start));
    start = end + 2;
  }
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEntries; ++i) {
      expected.insert("2008-03-15 23:59:30 thread " + std::to_string(t) + " entry " +
                      std::to_string(i) + " " + std::string(300, static_cast<char>('a' + t)));
    }
  }
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_TRUE(seen == expected);
}

// Each path refuses the entry even to root. The entry is dropped without a
// word, and the log works again once the path becomes writable.
TEST_F(LogFileTest, UnwritableLogDropsEntriesSilently) {
  struct Case {
    const char* name;
    std::string path;
    std::string make_writable;  // a directory to remove or create afterwards
  };
  const std::vector<Case> cases = {
      {"missing directory", dir_.File("absent/day.LOG"), dir_.File("absent")},
      {"path is a directory", dir_.File("taken.LOG"), dir_.File("taken.LOG")},
      {"disk full", "/dev/full", ""},
  };
  // Made before the loop, so that the second case finds a directory at the log's path.
  std::filesystem::create_directory(dir_.File("taken.LOG"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLogFile log(c.path, FixedClock(kBeforeMidnight));
    // Both streams are captured to show that a failed write prints nothing.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(log.WriteLog(LocalText("lost")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // /dev/full cannot be made writable, so for that case only the dropped entry is checked.
    if (c.make_writable.empty()) continue;
    // For "path is a directory" the empty directory is removed, which frees the path for a file;
    // for "missing directory" the parent is created.
    if (std::filesystem::is_directory(c.make_writable)) {
      std::filesystem::remove(c.make_writable);
    } else {
      std::filesystem::create_directory(c.make_writable);
    }
    log.WriteLog(LocalText("kept"));
    EXPECT_EQ(ReadFile(c.path), "2008-03-15 23:59:30 kept\r\n");
  }
}

// Differences of the returned day numbers count days. 2008 is a leap year, so 0301 minus 0229 is
// 1, and 20080315 minus 20070315 spans 29 February, giving 366. The names rejected below have year
// 0000, month 00 or 13, day 00, days past the month's end, the wrong number of digits, signs, or
// extra or missing characters.
TEST_F(LogFileTest, DailyLogDayReadsOnlyRealDates) {
  const auto day = [](const char* name) { return DailyLogDay(name); };
  EXPECT_EQ(*day("20080315.LOG") - *day("20080314.LOG"), 1);
  EXPECT_EQ(*day("20080301.LOG") - *day("20080229.LOG"), 1);  // a leap year
  EXPECT_EQ(*day("20090101.LOG") - *day("20081231.LOG"), 1);
  EXPECT_EQ(*day("20080315.LOG") - *day("20070315.LOG"), 366);
  EXPECT_TRUE(day("00010101.LOG"));
  EXPECT_TRUE(day("99991231.LOG"));
  for (const char* name :
       {"00000101.LOG", "20081301.LOG", "20080001.LOG", "20080100.LOG", "20080230.LOG",
        "20070229.LOG", "20080431.LOG", "2008031.LOG", "200803150.LOG", "20080315.LO",
        "20080315.LOGX", "20080315.LOG ", "2008-315.LOG", "+2008031.LOG", "20080315LOG",
        "20080315_LOG", "", ".LOG"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(day(name));
  }
  // A lower-case extension counts as a daily name only where file names ignore case.
  for (const char* name : {"20080315.log", "20080315.Log"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(day(name).has_value(), kNamesIgnoreCase);
  }
}

// With LogKeepDays N on 2008-03-15, a daily file dated more than N days
// before goes; nothing else in the directory is touched. N of 0 or less
// removes nothing and writes nothing.
TEST_F(LogFileTest, UpkeepRemovesOnlyDailyFilesOlderThanKeepDays) {
  enum Kind { kFile, kDirectory, kLinkToDirectory, kLinkToFile };
  struct Entry {
    std::string name;
    Kind kind;
    bool removed_keeping_1;
    bool removed_keeping_2;
  };
  // Today is 2008-03-15. Keeping 1 day removes dates 2 or more days back (the 13th and 12th);
  // keeping 2 removes 3 or more (only the 12th). 19991231 goes under both settings, while
  // yesterday and later dates stay.
  std::vector<Entry> entries = {
      {"20080315.LOG", kFile, false, false},  // today, and the file of the log
      {"20080316.LOG", kFile, false, false},  // a later date
      {"20080314.LOG", kFile, false, false},  // 1 day before
      {"20080313.LOG", kFile, true, false},   // 2 days before
      {"20080312.LOG", kFile, true, true},    // 3 days before
      {"19991231.LOG", kFile, true, true},
      {"20081301.LOG", kFile, false, false},  // no such date
      {"20070229.LOG", kFile, false, false},
      {"2008121.LOG", kFile, false, false},
      {"20080301.log", kFile, kNamesIgnoreCase, kNamesIgnoreCase},
      {"20080302.LOG.bak", kFile, false, false},
      {"x20080302.LOG", kFile, false, false},
      {"Option.ini", kFile, false, false},
      {"20080303.LOG", kDirectory, false, false},
  };
#ifndef _WIN32
  // Links named like daily files must survive, and so must their targets; both targets are read
  // back below.
  entries.push_back({"20080304.LOG", kLinkToDirectory, false, false});
  entries.push_back({"20080305.LOG", kLinkToFile, false, false});
#endif

  // Each setting gets a fresh directory, so removals under one setting don't change the files the
  // next one sees.
  for (const int keep_days : {-1, 0, 1, 2}) {
    SCOPED_TRACE("LogKeepDays=" + std::to_string(keep_days));
    TempDir data;
    std::filesystem::create_directory(data.File("elsewhere"));
    WriteFile(data.File("elsewhere/20000101.LOG"), "target");
    for (const Entry& entry : entries) {
      const std::string path = data.File(entry.name);
      switch (entry.kind) {
        case kFile:
          WriteFile(path, "old entries\r\n");
          break;
        case kDirectory:
          std::filesystem::create_directory(path);
          WriteFile(path + "/20000101.LOG", "inside");
          break;
        case kLinkToDirectory:
          std::filesystem::create_directory_symlink(data.File("elsewhere"), path);
          break;
        case kLinkToFile:
          std::filesystem::create_symlink(data.File("elsewhere/20000101.LOG"), path);
          break;
      }
    }

    // No entry is written, yet removals are checked right after SetUpkeep, and the notice is
    // stamped 11:59:30, the fixed noon clock.
    const auto log = TLogFile::Daily(data.path(), FixedClock(NoonAfter(0)));
    log->SetUpkeep({keep_days, false});

    size_t removed = 0;
    for (const Entry& entry : entries) {
      SCOPED_TRACE(entry.name);
      const bool expected = keep_days == 1   ? entry.removed_keeping_1
                            : keep_days == 2 ? entry.removed_keeping_2
                                             : false;
      // symlink_status checks the entry itself, so a link counts as present even when what it
      // points to is not checked.
      EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(data.File(entry.name))),
                expected);
      if (expected) ++removed;
    }
    EXPECT_EQ(ReadFile(data.File("20080303.LOG/20000101.LOG")), "inside");
    EXPECT_EQ(ReadFile(data.File("elsewhere/20000101.LOG")), "target");
    const std::string today = ReadFile(data.File("20080315.LOG"));
    // With keep 1 on a file system that keeps case, three files go (the 13th, the 12th and
    // 19991231), so one notice for 3 files is appended; with -1 or 0 the file is left as it was.
    if (removed == 0) {
      EXPECT_EQ(today, "old entries\r\n");  // no line either
    } else {
      EXPECT_EQ(today,
                "old entries\r\n2008-03-15 11:59:30 " + Removed(removed, keep_days) + "\r\n");
    }
  }
}

// The first entry of each new day starts a removal pass; the file the log
// is writing is never removed, however old.
TEST_F(LogFileTest, UpkeepRunsAgainOnTheFirstEntryOfEachDayAndSparesTheFileInUse) {
  // The 09th file is written after the first entry, so the pass on the 15th removes it (6 days
  // back), and its notice comes before that day's entry. The 01st, written on the 15th, survives
  // that day's later entries and goes on the 16th.
  std::time_t now = NoonAfter(-5);  // 2008-03-10
  const auto log = TLogFile::Daily(dir_.path(), [&now] { return now; });
  log->SetUpkeep({2, false});
  log->WriteLog(LocalText("started"));
  WriteFile(dir_.File("20080309.LOG"), "");

  now = NoonAfter(0);  // 2008-03-15
  log->WriteLog(LocalText("five days later"));
  EXPECT_FALSE(test::FileExists(dir_.File("20080309.LOG")));
  WriteFile(dir_.File("20080301.LOG"), "");
  log->WriteLog(LocalText("same day"));
  EXPECT_TRUE(test::FileExists(dir_.File("20080301.LOG")));  // one pass a day

  now = NoonAfter(1);
  log->WriteLog(LocalText("next day"));
  EXPECT_FALSE(test::FileExists(dir_.File("20080301.LOG")));
  // The log still writes the 10th's file, six days back by then, and no pass removed it.
  EXPECT_EQ(log->FileName, dir_.File("20080310.LOG"));
  EXPECT_EQ(test::LogEntries(log->FileName),
            (std::vector<std::string>{"started", Removed(1, 2), "five days later", "same day",
                                      Removed(1, 2), "next day"}));
}

#ifndef _WIN32  // the immutable flag of Linux file systems
// Sets the immutable flag on a file (which even root cannot remove) for the
// object's life.
class ImmutableFile {
 public:
  // Reads the current flags and adds the immutable bit. set_ becomes true only if the set call
  // succeeds, which needs the capability and file-system support.
  explicit ImmutableFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {
    // On any failure set_ stays false, and the test that uses it skips.
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
    int immutable = flags_ | FS_IMMUTABLE_FL;
    set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &immutable) == 0;
  }
  // Restores the original flags so that TempDir can delete the file; fd_ is negative when open
  // failed.
  ~ImmutableFile() {
    if (set_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool set() const { return set_; }

 private:
  int fd_;
  int flags_ = 0;
  bool set_ = false;
};

// Both files are older than 2 days on the 15th. The immutable one stays and is named in a line
// with the system error text, written before the notice, which counts only the one file removed.
TEST_F(LogFileTest, AFileThatCannotBeRemovedIsNamedAndSkipped) {
  WriteFile(dir_.File("20080301.LOG"), "");
  WriteFile(dir_.File("20080302.LOG"), "");
  ImmutableFile stuck(dir_.File("20080301.LOG"));
  if (!stuck.set()) GTEST_SKIP() << "no immutable flag here (capability or file system)";

  const auto log = TLogFile::Daily(dir_.path(), FixedClock(NoonAfter(0)));
  log->SetUpkeep({2, false});
  EXPECT_TRUE(test::FileExists(dir_.File("20080301.LOG")));
  EXPECT_FALSE(test::FileExists(dir_.File("20080302.LOG")));
  EXPECT_EQ(test::LogEntries(log->FileName),
            (std::vector<std::string>{Utf8ToLocal("无法删除日志文件 " + dir_.File("20080301.LOG") +
                                                  ": Operation not permitted"),
                                      Removed(1, 2)}));
}
#endif

// Rolling daily, the first entry after midnight starts the new day's file;
// by default the file of the start-up day takes every entry.
TEST_F(LogFileTest, RollingDailyMovesToTheNewDaysFileAtMidnight) {
  // Keep 0 removes nothing, so only the rolling flag changes between the two runs.
  for (const bool rolls : {false, true}) {
    SCOPED_TRACE(rolls ? "rolling" : "not rolling");
    TempDir data;
    std::time_t now = kBeforeMidnight;
    const auto log = TLogFile::Daily(data.path(), [&now] { return now; });
    log->SetUpkeep({0, rolls});
    log->WriteLog(LocalText("before midnight"));
    now += 35;
    log->WriteLog(LocalText("after midnight"));
    // FileName reports the start-up day's file in both runs, even after rolling has moved writing
    // to the 16th's file.
    EXPECT_EQ(log->FileName, data.File("20080315.LOG"));
    if (rolls) {
      EXPECT_EQ(ReadFile(data.File("20080315.LOG")), "2008-03-15 23:59:30 before midnight\r\n");
      EXPECT_EQ(ReadFile(data.File("20080316.LOG")), "2008-03-16 00:00:05 after midnight\r\n");
    } else {
      EXPECT_EQ(ReadFile(data.File("20080315.LOG")),
                "2008-03-15 23:59:30 before midnight\r\n"
                "2008-03-16 00:00:05 after midnight\r\n");
      EXPECT_FALSE(test::FileExists(data.File("20080316.LOG")));
    }
  }
}

// Many writers while the clock crosses midnight: every entry lands whole,
// in the file of its own date, and none is lost.
TEST_F(LogFileTest, ConcurrentEntriesAcrossMidnightLandWholeAndInOrderInTheirDaysFile) {
  constexpr int kThreads = 8;
  constexpr int kEntries = 500;
  // 23:59:55, one second later every 400 entries: midnight comes halfway.
  std::atomic<int> calls{0};
  // fetch_add makes each clock call advance one shared counter, so the stamps never go backwards.
  // At 400 calls per second from 23:59:55, midnight comes at call 2000.
  const auto log = TLogFile::Daily(
      dir_.path(), [&calls] { return kBeforeMidnight + 25 + calls.fetch_add(1) / 400; });
  log->SetUpkeep({0, true});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kEntries; ++i) {
        log->WriteLog(LocalText("thread " + std::to_string(t) + " entry " + std::to_string(i) +
                                " " + std::string(300, static_cast<char>('a' + t))));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> seen;
  size_t lines = 0;
  const struct {
    const char* file;
    const char* date;  // of every entry in it
  } days[] = {{"20080315.LOG", "2008-03-15 "}, {"20080316.LOG", "2008-03-16 "}};
  for (const auto& day : days) {
    SCOPED_TRACE(day.file);
    const std::string content = ReadFile(dir_.File(day.file));
    size_t start = 0;
    size_t in_file = 0;
    std::string previous_stamp;
    while (start < content.size()) {
      const size_t end = content.find("\r\n", start);
      ASSERT_NE(end, std::string::npos);
      const std::string line = content.substr(start, end - start);
      // The first 11 characters are the date and the space; every line must carry its file's date.
      ASSERT_EQ(line.substr(0, 11), day.date);
      // Entries are written in the order they were stamped.
      ASSERT_GE(line.substr(0, 19), previous_stamp);
      previous_stamp = line.substr(0, 19);
      // substr(20) drops the 19-character stamp and the space, so the text lines from both files
      // can be compared with one expected set.
      seen.insert(line.substr(20));
      start = end + 2;
      ++in_file;
    }
    // Each file must hold entries, showing that the writers really crossed midnight.
    EXPECT_GT(in_file, 0u);
    lines += in_file;
  }
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEntries; ++i) {
      expected.insert("thread " + std::to_string(t) + " entry " + std::to_string(i) + " " +
                      std::string(300, static_cast<char>('a' + t)));
    }
  }
  // lines counts every line while seen drops repeats, so the equal count together with the equal
  // set shows that no entry is lost and none is written twice.
  EXPECT_EQ(lines, expected.size());
  EXPECT_TRUE(seen == expected);
}

}  // namespace
}  // namespace kq
