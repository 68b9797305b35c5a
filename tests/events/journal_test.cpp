// The system log's receiver writing to a real systemd journal, read back
// with journalctl -o json: the fields, priorities and texts as an
// administrator's tools see them. Where no journal runs, the test starts a
// journald of its own in a private mount namespace (support/TestJournal.h);
// where it cannot, it is skipped.
#ifdef __linux__

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "events/SystemLogEvents.h"
#include "platform/SystemLog.h"
#include "support/TestJournal.h"

namespace kq {
namespace {

#ifdef KQ_WITH_JOURNAL

TEST(JournalTest, EntriesReachTheJournalWithTheirFieldsAndPriorities) {
  test::TestJournal journal;
  if (!journal.Problem().empty()) GTEST_SKIP() << journal.Problem();
  EXPECT_EQ(platform::SystemLogProblem(), "");

  // A mode name no other entry has: the entries of this run are those with it.
  const std::string mode =
      "member-test-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
  std::unique_ptr<platform::SystemLog> log = platform::OpenSystemLog();
  ASSERT_NE(log, nullptr);
  TSystemLogEvents events(std::move(log), mode);
  events.SetEnabled(true);
  events.ServerStarted("kqinterface 1.0.0.0: member mode on 0.0.0.0:8883");
  events.RequestDone({mode, "ReadMemberCard", "200", std::chrono::microseconds(1234), "10.1.2.3"});
  events.RequestDone({mode, "WriteMemberCard", "", std::chrono::microseconds(20), "::1"});
  events.PartOperation(ServerPart::kDevice, false, "读卡器无响应 (reader does not answer)");
  events.PartOperation(ServerPart::kDevice, false, "读卡器无响应 (reader does not answer)");
  events.PartOperation(ServerPart::kDevice, true, "");
  events.ServerStopped();

  const std::vector<test::JournalEntry> entries =
      journal.Entries({"SYSLOG_IDENTIFIER=kqinterface", "KQ_MODE=" + mode});
  const struct {
    const char* event;
    const char* priority;
    std::string message;
  } expected[] = {
      {"start", "6", "started: kqinterface 1.0.0.0: member mode on 0.0.0.0:8883"},
      {"request", "6", "ReadMemberCard request from 10.1.2.3 answered 200 in 1.234 ms"},
      {"request", "4", "WriteMemberCard request from ::1 closed unanswered after 0.020 ms"},
      {"failure", "3", "device failure: 读卡器无响应 (reader does not answer)"},
      {"recovery", "5", "device works again"},
      {"stop", "6", "stopped"},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].event);
    const test::JournalEntry& entry = entries[i];
    EXPECT_EQ(entry.at("KQ_EVENT"), expected[i].event);
    EXPECT_EQ(entry.at("PRIORITY"), expected[i].priority);
    EXPECT_EQ(entry.at("MESSAGE"), expected[i].message);
    // Sent by this process, straight to journald's socket.
    EXPECT_EQ(entry.at("_PID"), std::to_string(getpid()));
    EXPECT_EQ(entry.at("_TRANSPORT"), "journal");
  }
  EXPECT_EQ(entries[1].at("KQ_TYPE"), "ReadMemberCard");
  EXPECT_EQ(entries[1].at("KQ_RESULT"), "200");
  EXPECT_EQ(entries[1].at("KQ_DURATION_US"), "1234");
  EXPECT_EQ(entries[1].at("KQ_CLIENT"), "10.1.2.3");
  EXPECT_EQ(entries[2].at("KQ_RESULT"), "unanswered");
  EXPECT_EQ(entries[2].at("KQ_CLIENT"), "::1");
  EXPECT_EQ(entries[3].at("KQ_PART"), "device");
  EXPECT_EQ(entries[3].at("KQ_PROBLEM"), "读卡器无响应 (reader does not answer)");
  EXPECT_EQ(entries[4].at("KQ_PART"), "device");
}

#else

TEST(JournalTest, EntriesReachTheJournalWithTheirFieldsAndPriorities) {
  GTEST_SKIP() << "this build has no journal (built without libsystemd)";
}

#endif

TEST(JournalTest, JournalctlJsonLinesAreRead) {
  // The reader of the test above, on what journalctl writes: escapes,
  // characters outside ASCII, binary values as arrays, null.
  const struct {
    const char* name;
    std::string line;
    test::JournalEntry entry;
  } cases[] = {
      {"strings", R"({"A":"x","B":""})", {{"A", "x"}, {"B", ""}}},
      {"escapes",
       R"({"M":"a\"b\\c\/d\ne\u00e9\u8bfb\ud83d\ude00"})",
       {{"M", "a\"b\\c/d\ne\xC3\xA9\xE8\xAF\xBB\xF0\x9F\x98\x80"}}},
      {"bytes and null",
       R"({"M":[104,105,0,10],"N":null})",
       {{"M", std::string("hi\0\n", 4)}, {"N", "null"}}},
      {"not an object", R"(["A"])", {}},
      {"cut short", R"({"A":"x")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::ParseJournalJson(c.line), c.entry);
  }
}

}  // namespace
}  // namespace kq

#endif  // __linux__
