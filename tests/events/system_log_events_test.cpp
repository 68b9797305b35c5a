// The system log's receiver called as the server calls it, with the
// system's log replaced by a recording one: which events become entries,
// with which fields and priority, and that a part's failures and
// recoveries are written once per change of state.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events/SystemLogEvents.h"
#include "support/Latch.h"

namespace kq {
namespace {

using platform::SystemLogEntry;
using platform::SystemLogEvent;
using platform::SystemLogLevel;

// An entry as written, its fields by name.
struct Written {
  SystemLogEvent event;
  SystemLogLevel level;
  std::string message;
  std::map<std::string, std::string> fields;
};

// Stands in for the system's log, turning each entry into a Written; its mutex matters because the
// last test writes from sixteen threads at once.
class RecordingLog final : public platform::SystemLog {
 public:
  // takes_requests only sets what TakesRequests reports; false models a log that gets no request
  // entries, as ALogWithoutRequestsGetsEverythingElse checks.
  explicit RecordingLog(bool takes_requests) : takes_requests_(takes_requests) {}
  bool TakesRequests() const override { return takes_requests_; }
  void Write(const SystemLogEntry& entry) override {
    // Fields start empty and are copied in one by one below, so that each name can be checked for
    // a duplicate before it is stored.
    Written written{entry.event, entry.level, entry.message, {}};
    for (const auto& [name, value] : entry.fields) {
      // A name given twice fails here; without this check the map would keep the last value and
      // hide the duplicate.
      EXPECT_EQ(written.fields.count(std::string(name)), 0u) << "twice: " << name;
      written.fields[std::string(name)] = value;
    }
    // Only the shared vector is locked; building Written touches local data alone.
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(written));
  }
  // Returns a copy, a snapshot that later writes from other threads do not change.
  std::vector<Written> Entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  const bool takes_requests_;
  std::mutex mutex_;
  std::vector<Written> entries_;
};

// A receiver for `mode` on a recording log, switched on.
struct Receiver {
  // The defaults, a log that takes requests and mode "member", are what most tests here expect in
  // KQ_MODE.
  explicit Receiver(bool takes_requests = true, const std::string& mode = "member") {
    auto owned = std::make_unique<RecordingLog>(takes_requests);
    // Taken before the unique_ptr moves into the receiver; afterwards this pointer is the test's
    // only way to read the recorded entries.
    log = owned.get();
    events = std::make_unique<TSystemLogEvents>(std::move(owned), mode);
    // Switched on at once, so tests start with entries written;
    // SwitchedOffWritesNothingButFollowsTheParts turns it off itself.
    events->SetEnabled(true);
  }
  RecordingLog* log;
  std::unique_ptr<TSystemLogEvents> events;
};

TEST(SystemLogEventsTest, EveryRequestOutcomeIsOneEntryWithItsFields) {
  // The cases show the rules: 200 is kInfo, 500 and unanswered are kWarning; an empty result
  // becomes "unanswered", and microseconds print as milliseconds with three decimals, so 2000500
  // gives "2000.500 ms" and 7 gives "0.007 ms".
  const struct {
    const char* name;
    RequestOutcome outcome;
    SystemLogLevel level;
    std::string message;
    std::string type;    // KQ_TYPE
    std::string result;  // KQ_RESULT
  } cases[] = {
      {"answered 200",
       {"member", "ReadMemberCard", "200", std::chrono::microseconds(1234), "10.1.2.3"},
       SystemLogLevel::kInfo,
       "ReadMemberCard request from 10.1.2.3 answered 200 in 1.234 ms",
       "ReadMemberCard",
       "200"},
      {"answered 500",
       {"member", "WriteMemberCard", "500", std::chrono::microseconds(2000500), "::1"},
       SystemLogLevel::kWarning,
       "WriteMemberCard request from ::1 answered 500 in 2000.500 ms",
       "WriteMemberCard",
       "500"},
      {"closed unanswered",
       {"member", "ReadMemberCard", "", std::chrono::microseconds(7), "10.1.2.3"},
       SystemLogLevel::kWarning,
       "ReadMemberCard request from 10.1.2.3 closed unanswered after 0.007 ms",
       "ReadMemberCard",
       "unanswered"},
      {"a type the mode does not serve",
       {"member", "other", "", std::chrono::microseconds(0), "10.1.2.3"},
       SystemLogLevel::kWarning,
       "request of another type from 10.1.2.3 closed unanswered after 0.000 ms",
       "other",
       "unanswered"},
      {"a line that is no request",
       {"member", "", "", std::chrono::microseconds(15), "10.1.2.3"},
       SystemLogLevel::kWarning,
       "unreadable request from 10.1.2.3 closed unanswered after 0.015 ms",
       "unreadable",
       "unanswered"},
  };
  // A fresh Receiver per case, so an entry from one case cannot count in the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver receiver;
    receiver.events->RequestDone(c.outcome);
    const std::vector<Written> entries = receiver.log->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].event, SystemLogEvent::kRequest);
    EXPECT_EQ(entries[0].level, c.level);
    EXPECT_EQ(entries[0].message, c.message);
    // The whole map is compared, so a missing or extra field fails too; KQ_DURATION_US holds the
    // raw count, "1234" where the message says "1.234 ms".
    const std::map<std::string, std::string> fields = {
        {"KQ_EVENT", "request"},
        {"KQ_MODE", "member"},
        {"KQ_TYPE", c.type},
        {"KQ_RESULT", c.result},
        {"KQ_DURATION_US", std::to_string(c.outcome.duration.count())},
        {"KQ_CLIENT", std::string(c.outcome.client)}};
    // For the unserved type, KQ_TYPE keeps "other" while the message says "another type"; an empty
    // type becomes "unreadable" in both.
    EXPECT_EQ(entries[0].fields, fields);
  }
}

// The doorlock mode shows KQ_MODE comes from the receiver's constructor, not a fixed "member".
TEST(SystemLogEventsTest, StartAndStopNameTheMode) {
  Receiver receiver(true, "doorlock");
  receiver.events->ServerStarted("kqinterface 1.0.0.0: doorlock mode on 0.0.0.0:8886");
  receiver.events->ServerStopped();
  const std::vector<Written> entries = receiver.log->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].event, SystemLogEvent::kStart);
  EXPECT_EQ(entries[0].level, SystemLogLevel::kInfo);
  EXPECT_EQ(entries[0].message, "started: kqinterface 1.0.0.0: doorlock mode on 0.0.0.0:8886");
  EXPECT_EQ(entries[1].event, SystemLogEvent::kStop);
  EXPECT_EQ(entries[1].level, SystemLogLevel::kInfo);
  EXPECT_EQ(entries[1].message, "stopped");
  // Start and stop carry no part, problem or request fields, only the two checked here.
  for (const Written& entry : entries) {
    EXPECT_EQ(entry.fields.at("KQ_MODE"), "doorlock");
    EXPECT_EQ(entry.fields.size(), 2u);  // KQ_EVENT and KQ_MODE
  }
  EXPECT_EQ(entries[0].fields.at("KQ_EVENT"), "start");
  EXPECT_EQ(entries[1].fields.at("KQ_EVENT"), "stop");
}

// One step of a part's life as the server reports it.
struct Step {
  // kReconnected calls StoreReconnected and ignores succeeded; problem is passed only for kDevice
  // and kStore.
  enum { kDevice, kStore, kReconnected, kLog } what;
  bool succeeded;
  const char* problem = "";
};

// The failures and recoveries `steps` give, as "PART failure: PROBLEM" and
// "PART recovery", checking each entry's fields and priority on the way.
std::vector<std::string> PartEntries(const std::vector<Step>& steps) {
  Receiver receiver;
  for (const Step& step : steps) {
    switch (step.what) {
      case Step::kDevice:
        receiver.events->PartOperation(ServerPart::kDevice, step.succeeded, step.problem);
        break;
      case Step::kStore:
        receiver.events->PartOperation(ServerPart::kStore, step.succeeded, step.problem);
        break;
      case Step::kReconnected:
        receiver.events->StoreReconnected();
        break;
      case Step::kLog:
        // Only success varies between log steps; LogWritten is given no problem text, so the
        // receiver supplies its own.
        receiver.events->LogWritten(100, step.succeeded);
        break;
    }
  }
  std::vector<std::string> summary;
  for (const Written& entry : receiver.log->Entries()) {
    // at() throws if KQ_PART is absent, which fails the test, so every failure and recovery entry
    // must name its part.
    const std::string part = entry.fields.at("KQ_PART");
    EXPECT_EQ(entry.fields.at("KQ_MODE"), "member");
    // Anything that is not a failure must be a recovery; a stray request or start entry fails the
    // check below.
    if (entry.event == SystemLogEvent::kFailure) {
      EXPECT_EQ(entry.level, SystemLogLevel::kError);
      EXPECT_EQ(entry.fields.at("KQ_EVENT"), "failure");
      // Only the part after " failure: " is checked, since the start of the message is the
      // receiver's own wording.
      EXPECT_NE(entry.message.find(" failure: " + entry.fields.at("KQ_PROBLEM")), std::string::npos)
          << entry.message;
      // The summary is built from fields rather than the message, so the expected strings test
      // KQ_PART and KQ_PROBLEM.
      summary.push_back(part + " failure: " + entry.fields.at("KQ_PROBLEM"));
    } else {
      EXPECT_EQ(entry.event, SystemLogEvent::kRecovery);
      EXPECT_EQ(entry.level, SystemLogLevel::kNotice);
      EXPECT_EQ(entry.fields.at("KQ_EVENT"), "recovery");
      EXPECT_EQ(entry.fields.count("KQ_PROBLEM"), 0u);
      EXPECT_NE(entry.message.find(" works again"), std::string::npos) << entry.message;
      summary.push_back(part + " recovery");
    }
  }
  return summary;
}

// Worked cases: three failures in a row, one with a different problem, give a single entry with
// the first problem; a recovery is written only after a reported failure; a store reconnecting
// twice recovers once; an empty problem reads "no reason given".
TEST(SystemLogEventsTest, APartsFailureAndRecoveryAreOneEntryEachPerChangeOfState) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> entries;
  } cases[] = {
      {"successes alone write nothing",
       {{Step::kDevice, true}, {Step::kStore, true}, {Step::kLog, true}, {Step::kDevice, true}},
       {}},
      {"a failure right after the start counts",
       {{Step::kDevice, false, "reader does not answer"}},
       {"device failure: reader does not answer"}},
      {"a reader that stays unplugged is one failure, its return one recovery",
       {{Step::kDevice, true},
        {Step::kDevice, false, "reader does not answer"},
        {Step::kDevice, false, "reader does not answer"},
        {Step::kDevice, false, "reader library missing"},
        {Step::kDevice, true},
        {Step::kDevice, true},
        {Step::kDevice, false, "reader does not answer"}},
       {"device failure: reader does not answer", "device recovery",
        "device failure: reader does not answer"}},
      {"parts are followed each on its own",
       {{Step::kStore, false, "server closed the connection"},
        {Step::kDevice, false, "encoder does not answer"},
        {Step::kDevice, true},
        {Step::kStore, false, "server closed the connection"},
        {Step::kStore, true}},
       {"store failure: server closed the connection", "device failure: encoder does not answer",
        "device recovery", "store recovery"}},
      {"a store that connected again has recovered, once",
       {{Step::kStore, false, "could not connect"},
        {Step::kReconnected, true},
        {Step::kStore, true},
        {Step::kReconnected, true}},
       {"store failure: could not connect", "store recovery"}},
      {"the operation log failing and written again",
       {{Step::kLog, true}, {Step::kLog, false}, {Step::kLog, false}, {Step::kLog, true}},
       {"log failure: an entry could not be written", "log recovery"}},
      {"a failure without a reason still says so",
       {{Step::kDevice, false, ""}},
       {"device failure: no reason given"}},
  };
  // PartEntries builds a fresh receiver per case, so every part starts in its initial state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PartEntries(c.steps), c.entries);
  }
}

// While switched off nothing is written, yet the device failure at 526 is still recorded as the
// part's state.
TEST(SystemLogEventsTest, SwitchedOffWritesNothingButFollowsTheParts) {
  Receiver receiver;
  TSystemLogEvents& events = *receiver.events;
  events.SetEnabled(false);
  events.ServerStarted("kqinterface 1.0.0.0: member mode on 0.0.0.0:8883");
  events.RequestDone({"member", "ReadMemberCard", "200", std::chrono::microseconds(5), "::1"});
  events.PartOperation(ServerPart::kDevice, false, "reader does not answer");
  EXPECT_TRUE(receiver.log->Entries().empty());

  // Switched on while the reader still fails: no old failure reported as
  // new; its recovery is.
  events.SetEnabled(true);
  // This repeated failure is not written after switching on, because the state already holds the
  // failure.
  events.PartOperation(ServerPart::kDevice, false, "reader does not answer");
  // A request entry is still written while the device fails, and it comes before the recovery in
  // order.
  events.RequestDone({"member", "ReadMemberCard", "500", std::chrono::microseconds(5), "::1"});
  events.PartOperation(ServerPart::kDevice, true, "");
  std::vector<Written> entries = receiver.log->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].event, SystemLogEvent::kRequest);
  EXPECT_EQ(entries[1].event, SystemLogEvent::kRecovery);

  // Switched off again, ServerStopped writes nothing and the count stays at two.
  events.SetEnabled(false);
  events.ServerStopped();
  EXPECT_EQ(receiver.log->Entries().size(), 2u);
}

// Only the request is left out; start, failure, recovery and stop keep their order.
TEST(SystemLogEventsTest, ALogWithoutRequestsGetsEverythingElse) {
  // The Windows event log: start, stop, failures and recoveries only.
  Receiver receiver(false);
  receiver.events->ServerStarted("kqinterface 1.0.0.0: member mode on 0.0.0.0:8883");
  receiver.events->RequestDone(
      {"member", "ReadMemberCard", "200", std::chrono::microseconds(5), "::1"});
  receiver.events->PartOperation(ServerPart::kDevice, false, "reader does not answer");
  receiver.events->PartOperation(ServerPart::kDevice, true, "");
  receiver.events->ServerStopped();
  std::vector<SystemLogEvent> events;
  for (const Written& entry : receiver.log->Entries()) events.push_back(entry.event);
  EXPECT_EQ(events,
            (std::vector<SystemLogEvent>{SystemLogEvent::kStart, SystemLogEvent::kFailure,
                                         SystemLogEvent::kRecovery, SystemLogEvent::kStop}));
}

// Sixteen threads calling at once must still give exactly one failure and one recovery, so the
// receiver's choice per change of state must hold under concurrent calls.
TEST(SystemLogEventsTest, ManyThreadsFailingAtOnceGiveOneFailureAndOneRecovery) {
  // Every request thread sees the reader fail at the same moment, then
  // every one sees it work: one entry each way, failure first.
  Receiver receiver;
  constexpr int kThreads = 16;
  // failing releases all threads together so the failures come as close as possible; failed holds
  // every success until all sixteen have reported failure, so the two phases never overlap.
  test::Latch failing(kThreads);
  test::Latch failed(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      failing.ArriveAndWait();
      receiver.events->PartOperation(ServerPart::kDevice, false, "reader does not answer");
      failed.ArriveAndWait();
      receiver.events->PartOperation(ServerPart::kDevice, true, "");
    });
  }
  // Joining first ensures every call has returned before the entries are read.
  for (std::thread& thread : threads) thread.join();
  const std::vector<Written> entries = receiver.log->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].event, SystemLogEvent::kFailure);
  EXPECT_EQ(entries[1].event, SystemLogEvent::kRecovery);
}

}  // namespace
}  // namespace kq
