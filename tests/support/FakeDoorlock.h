// A door-lock device for tests: records every call with its arguments and
// answers as told. Safe to use from the request threads and the test thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockRecordManager.h"

namespace kq::test {

class FakeDoorlock : public TBaseDoorlock {
 public:
  struct Call {
    std::string operation;  // "ShowOption", "OpenPort", ..., "IssueCard"
    std::string register_id, building, floor, room, guest;
    TDateTime start1, start2, end1, end2;
    bool copy = false;
  };

  // The result of every later call, and the card number a read or an issue
  // reports (also when it fails).
  void Answer(bool ok, int64_t card_no = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    ok_ = ok;
    card_no_ = card_no;
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::string> Operations() const {
    std::vector<std::string> names;
    for (const Call& call : Calls()) names.push_back(call.operation);
    return names;
  }

 protected:
  void DoShowOption() override { Record(Named("ShowOption")); }
  bool DoOpenPort() override { return Record(Named("OpenPort")); }
  bool DoBeep() override { return Record(Named("Beep")); }
  bool DoClosePort() override { return Record(Named("ClosePort")); }
  bool DoIssueCard(const TDoorlockCard& card, int64_t& CardNo) override {
    CardNo = CardNumber();
    return Record({"IssueCard", card.RegisterId.bytes(), card.BuildingCode.bytes(),
                   card.FloorCode.bytes(), card.RoomNo.bytes(), card.GuestName.bytes(),
                   card.StartTime1, card.StartTime2, card.EndTime1, card.EndTime2, card.IsCopy});
  }
  bool DoReadCard(int64_t& CardNo) override {
    CardNo = CardNumber();
    return Record(Named("ReadCard"));
  }
  bool DoEraseCard() override { return Record(Named("EraseCard")); }

 private:
  static Call Named(const char* operation) {
    Call call;
    call.operation = operation;
    return call;
  }
  bool Record(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    return ok_;
  }
  int64_t CardNumber() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return card_no_;
  }

  mutable std::mutex mutex_;
  bool ok_ = true;           // guarded by mutex_
  int64_t card_no_ = 0;      // guarded by mutex_
  std::vector<Call> calls_;  // guarded by mutex_
};

// A FakeDoorlock that notes the room's time in the record store at the
// moment it is asked for a card (to see what the issue stored before).
class StoreWatchingDoorlock : public FakeDoorlock {
 public:
  explicit StoreWatchingDoorlock(std::shared_ptr<TDoorlockRecordManager> store)
      : store_(std::move(store)) {}

  TDateTime room_time_at_issue;

 protected:
  bool DoIssueCard(const TDoorlockCard& card, int64_t& CardNo) override {
    room_time_at_issue =
        store_->GetLastCheckInTime((card.BuildingCode + card.FloorCode + card.RoomNo).bytes());
    return FakeDoorlock::DoIssueCard(card, CardNo);
  }

 private:
  const std::shared_ptr<TDoorlockRecordManager> store_;
};

}  // namespace kq::test
