// Door-lock requests while the shared record store is stalled: the real
// listener and door-lock handler on loopback, the PostgreSQL store reaching
// its database through a relay that holds the traffic, and a door-lock
// device that reports each card. The encoder must go on with the next cards
// while a card's record write waits, and every answered card must have its
// records once the store answers again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "doorlock/CardIssuer.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "doorlock/PostgresRecordStore.h"
#include "log/LogFile.h"
#include "net/RequestListener.h"
#include "postgres/PostgresServer.h"
#include "postgres/TcpRelay.h"
#include "settings/SysOption.h"
#include "support/DoorlockRequests.h"
#include "support/FakeDoorlock.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq {
namespace {

using namespace std::chrono_literals;

std::string Issued(const std::string& card_no) { return test::IssuedAnswer(card_no); }

std::string Issue(const std::string& room, bool copy) {
  return test::IssueCardLine(room, copy, "REG-" + room, "王五");
}

// A device that signals each card it is asked for, and can hold the next
// one at the device until told to go on.
class SignallingDoorlock : public test::FakeDoorlock {
 public:
  // The next IssueCard waits at the device until Release.
  void HoldNext() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_next_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until `count` IssueCard calls have started; false after `limit`.
  bool WaitIssues(size_t count, std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return issues_ >= count; });
  }

 protected:
  bool DoIssueCard(const TDoorlockCard& card, int64_t& CardNo) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++issues_;
      changed_.notify_all();
      if (hold_next_) {
        hold_next_ = false;
        changed_.wait(lock, [&] { return released_; });
      }
    }
    return FakeDoorlock::DoIssueCard(card, CardNo);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t issues_ = 0;       // guarded by mutex_
  bool hold_next_ = false;  // guarded by mutex_
  bool released_ = false;   // guarded by mutex_
};

// The store under test, signalling each copy card's room look-up once it has
// returned.
class LookUpSignallingStore : public TDoorlockRecordManager {
 public:
  explicit LookUpSignallingStore(std::shared_ptr<TDoorlockRecordManager> store)
      : store_(std::move(store)) {}

  bool WaitLookUps(int count, std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return look_ups_ >= count; });
  }

  void Open() override { store_->Open(); }
  TDateTime GetLastCheckInTime(const std::string& RoomNo) override {
    return store_->GetLastCheckInTime(RoomNo);
  }
  void UpdateRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override {
    store_->UpdateRoom(RoomNo, LastCheckInTime);
  }
  void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override {
    store_->InsertRoom(RoomNo, LastCheckInTime);
  }
  RoomStart GetOrInsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override {
    const RoomStart start = store_->GetOrInsertRoom(RoomNo, LastCheckInTime);
    std::lock_guard<std::mutex> lock(mutex_);
    ++look_ups_;
    changed_.notify_all();
    return start;
  }
  void AddIssueCardRecord(const TIssueCardRecord& record) override {
    store_->AddIssueCardRecord(record);
  }

 private:
  const std::shared_ptr<TDoorlockRecordManager> store_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int look_ups_ = 0;  // guarded by mutex_
};

// A clock one minute further on at each reading, from 2024-03-10 09:00:00,
// so every card's "now" differs.
class SteppingClock {
 public:
  TDateTime operator()() {
    std::lock_guard<std::mutex> lock(mutex_);
    return StrToDateTime("2024-03-10 09:00:00").AddMinutes(readings_++);
  }

 private:
  std::mutex mutex_;
  int64_t readings_ = 0;  // guarded by mutex_
};

class StalledStoreTest : public test::OnSharedServer<> {
 protected:
  void SetUp() override {
    test::OnSharedServer<>::SetUp();
    if (HasFatalFailure()) return;
    relay_ = std::make_unique<test::TcpRelay>(Server().port());
    const std::string uri =
        "postgresql://kqdesk@127.0.0.1:" + std::to_string(relay_->port()) + "/" + database_;
    store_ =
        std::make_shared<LookUpSignallingStore>(std::make_shared<TPostgresRecordStore>(uri, log_));
    store_->Open();
    sys_option_->UseNativeDoorlockDb.Set(true);
    sys_option_->SaveDoorlockRecord.Set(true);
    issuer_ =
        std::make_shared<TCardIssuer>(sys_option_, store_, [clock = clock_] { return (*clock)(); });
    listener_ = std::make_unique<TRequestListener>([this] {
      return std::make_unique<TDoorlockMessageHandler>(log_, sys_option_, issuer_, device_);
    });
    listener_->Activate(0);
    log_entries_.New();
  }
  void TearDown() override {
    if (relay_) relay_->Drop();  // nothing stays held, whatever the test did
    if (listener_) listener_->Deactivate();
    test::OnSharedServer<>::TearDown();
  }

  std::future<std::string> SendAsync(const std::string& line) {
    return std::async(std::launch::async,
                      [this, line] { return test::Request(listener_->BoundPort(), line).bytes; });
  }
  std::vector<std::string> Query(const std::string& sql) { return Server().Query(database_, sql); }
  static int Count(const std::vector<std::string>& entries, const std::string& utf8) {
    int count = 0;
    for (const std::string& entry : entries) count += entry == Utf8ToLocal(utf8);
    return count;
  }

  test::TempDir dir_;
  std::shared_ptr<TLogFile> log_ = std::make_shared<TLogFile>(dir_.File("20240310.LOG"));
  test::LogCursor log_entries_{log_->FileName};
  std::shared_ptr<TSysOption> sys_option_ = std::make_shared<TSysOption>(dir_.File("Option.ini"));
  std::shared_ptr<SteppingClock> clock_ = std::make_shared<SteppingClock>();
  std::shared_ptr<SignallingDoorlock> device_ = std::make_shared<SignallingDoorlock>();
  std::unique_ptr<test::TcpRelay> relay_;
  std::shared_ptr<LookUpSignallingStore> store_;
  std::shared_ptr<TCardIssuer> issuer_;
  std::unique_ptr<TRequestListener> listener_;
};

// A new card for room 11 is at the device when a copy card for that room
// arrives and reads the store (which has no time for the room yet, so the
// copy card's read adds one). The new card's room write then stalls in the
// store. Meanwhile the device writes the copy card, with the new card's
// time, and a new card for room 12, and reads a card; once the store
// answers again every card is answered and stored once.
TEST_F(StalledStoreTest, DeviceGoesOnWhileARecordWriteIsStalledAndEveryAnsweredCardIsStored) {
  device_->Answer(true, 7);
  device_->HoldNext();
  std::future<std::string> new_card = SendAsync(Issue("11", false));
  ASSERT_TRUE(device_->WaitIssues(1));
  std::future<std::string> copy_card = SendAsync(Issue("11", true));
  ASSERT_TRUE(store_->WaitLookUps(1));

  relay_->HoldAt("BEGIN");  // the new card's room write: its transaction's first statement
  device_->Release();
  ASSERT_GT(relay_->WaitHeld(), 0u);

  // The store is stalled; the device is not.
  ASSERT_TRUE(device_->WaitIssues(2));
  std::future<std::string> other_room = SendAsync(Issue("12", false));
  ASSERT_TRUE(device_->WaitIssues(3));
  EXPECT_NE(test::Request(listener_->BoundPort(), "<Req type=\"ReadCard\"/>")
                .bytes.find("<ResultCode>200</ResultCode>"),
            std::string::npos);
  // No card is answered before its records are written.
  EXPECT_EQ(new_card.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(copy_card.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(other_room.wait_for(0s), std::future_status::timeout);

  relay_->Resume();
  EXPECT_EQ(new_card.get(), Issued("7"));
  EXPECT_EQ(copy_card.get(), Issued("7"));
  EXPECT_EQ(other_room.get(), Issued("7"));

  const std::vector<test::FakeDoorlock::Call> calls = device_->Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].room + (calls[0].copy ? "c" : "n"), "11n");
  EXPECT_EQ(calls[1].room + (calls[1].copy ? "c" : "n"), "11c");
  EXPECT_EQ(calls[2].room + (calls[2].copy ? "c" : "n"), "12n");
  // The new card's start time is its arrival's "now"; the copy card gets
  // it, not the time its own read added for the room.
  EXPECT_EQ(calls[0].start1, StrToDateTime("2024-03-10 09:00:00"));
  EXPECT_EQ(calls[1].start1, calls[0].start1);
  EXPECT_EQ(calls[1].start2, calls[0].start1);

  // One row per room, holding its new card's time; one journal row per card.
  const std::string time_11 = FormatDateTime(calls[0].start1);
  const std::string time_12 = FormatDateTime(calls[2].start1);
  EXPECT_EQ(Query("select RoomNo, to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS') from T_Room"
                  " order by RoomNo"),
            (std::vector<std::string>{"010211|" + time_11, "010212|" + time_12}));
  EXPECT_EQ(Query("select RoomNo, IsCopy, to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS')"
                  " from T_IssueCardRecord order by RoomNo, IsCopy"),
            (std::vector<std::string>{"010211|f|" + time_11, "010211|t|" + time_11,
                                      "010212|f|" + time_12}));
  const std::vector<std::string> log = log_entries_.New();
  EXPECT_EQ(Count(log, "新建房间010211"), 1);  // by the copy card's read
  EXPECT_EQ(Count(log, "新建房间010212"), 1);
  EXPECT_EQ(Count(log, "房间(11)发卡成功"), 2);
  EXPECT_EQ(Count(log, "房间(12)发卡成功"), 1);
  EXPECT_EQ(Count(log, "完成一次操作"), 4);
}

}  // namespace
}  // namespace kq
