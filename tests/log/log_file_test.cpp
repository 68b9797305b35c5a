#include "log/LogFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/Environment.h"
#include "support/TestSupport.h"

namespace kq {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// 2008-03-15 23:59:30 in China Standard Time (UTC+8), the time zone set by
// the fixture, so that local time really differs from UTC.
const std::time_t kBeforeMidnight = 1205596770;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    kq::test::SetEnv("TZ", "CST-8");
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      kq::test::SetEnv("TZ", saved_tz_->c_str());
    } else {
      kq::test::UnsetEnv("TZ");
    }
    tzset();
  }

  static TLogFile::Clock FixedClock(std::time_t t) {
    return [t] { return t; };
  }

  TempDir dir_;
  std::optional<std::string> saved_tz_;
};

TEST_F(LogFileTest, FileNameForUsesTheLocalDate) {
  EXPECT_EQ(TLogFile::FileNameFor("/srv/kq", kBeforeMidnight), "/srv/kq/20080315.LOG");
  EXPECT_EQ(TLogFile::FileNameFor("/srv/kq/", kBeforeMidnight), "/srv/kq/20080315.LOG");
  EXPECT_EQ(TLogFile::FileNameFor("data", kBeforeMidnight + 31), "data/20080316.LOG");
  EXPECT_EQ(TLogFile::FileNameFor("", kBeforeMidnight), "20080315.LOG");
}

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
    log.WriteLog(c.text);
    EXPECT_EQ(ReadFile(path), c.line);
  }
}

TEST_F(LogFileTest, AppendsToTheFileOfTheStartDay) {
  const std::string path = dir_.File("20080315.LOG");
  WriteFile(path, "earlier run\r\n");
  std::time_t now = kBeforeMidnight;
  TLogFile log(path, [&now] { return now; });
  log.WriteLog("before midnight");
  now += 35;
  log.WriteLog("after midnight");
  EXPECT_EQ(ReadFile(path),
            "earlier run\r\n"
            "2008-03-15 23:59:30 before midnight\r\n"
            "2008-03-16 00:00:05 after midnight\r\n");
}

#ifndef _WIN32  // permission bits and umask
TEST_F(LogFileTest, CreatesTheFileReadableByAll) {
  const mode_t saved = umask(022);
  const std::string path = dir_.File("new.LOG");
  TLogFile log(path);
  EXPECT_FALSE(test::FileExists(path));  // creation touches nothing
  log.WriteLog("x");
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
  log.WriteLog("one");
  std::filesystem::rename(path, dir_.File("copy.LOG"));
  log.WriteLog("two");
  EXPECT_EQ(ReadFile(dir_.File("copy.LOG")), "2008-03-15 23:59:30 one\r\n");
  EXPECT_EQ(ReadFile(path), "2008-03-15 23:59:30 two\r\n");
}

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
        log.WriteLog("thread " + std::to_string(t) + " entry " + std::to_string(i) + " " +
                     std::string(300, static_cast<char>('a' + t)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::string content = ReadFile(path);
  std::set<std::string> seen;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = content.find("\r\n", start);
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
  std::filesystem::create_directory(dir_.File("taken.LOG"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLogFile log(c.path, FixedClock(kBeforeMidnight));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(log.WriteLog("lost"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (c.make_writable.empty()) continue;
    if (std::filesystem::is_directory(c.make_writable)) {
      std::filesystem::remove(c.make_writable);
    } else {
      std::filesystem::create_directory(c.make_writable);
    }
    log.WriteLog("kept");
    EXPECT_EQ(ReadFile(c.path), "2008-03-15 23:59:30 kept\r\n");
  }
}

}  // namespace
}  // namespace kq
