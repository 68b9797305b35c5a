// Issuing a guest card: the card's start time from the request and the
// door-lock settings, the device call, and the record-store steps around it.
// Shared by the door-lock request handler and the door-lock test dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "doorlock/PendingRoomTimes.h"
#include "text/DateTime.h"
#include "text/LocalText.h"

namespace kq {

class TBaseDoorlock;
class TDoorlockRecordManager;
class TSysOption;

// One card to issue. Texts are local (GBK): a request's as converted from
// the wire, the test dialog's from the screen.
struct TIssueCardOrder {
  LocalText RegisterId;
  LocalText BuildingCode;
  LocalText FloorCode;
  LocalText RoomNo;
  LocalText GuestName;
  TDateTime CheckInTime;   // a request's is already moved back by DelayMinutes
  TDateTime CheckOutTime;  // a request's is already moved on by DelayMinutes2
  bool IsCopy = false;

  // Building code + floor code + room number, joined without separators.
  LocalText RoomKey() const { return BuildingCode + FloorCode + RoomNo; }
};

struct TIssueCardResult {
  bool ok = false;
  int64_t CardNo = 0;   // as the device left it (0 when it reported none)
  TDateTime StartTime;  // the start time written on the card
};

// A card whose request has arrived: its start time as known then.
struct TPreparedCard {
  TIssueCardOrder order;
  TDateTime start_time;
  // A copy card's read of its room's time (store on); null otherwise.
  std::shared_ptr<const TPendingRoomTimes::Reading> reading;
};

// A card the device call is done for, with the record writes that follow.
struct TIssuedCard {
  TIssueCardOrder order;
  TIssueCardResult result;
  // A new card's room write (UpdateRoom); null when none is due.
  std::shared_ptr<TPendingRoomTimes::Write> room_write;
  bool journal = false;  // a journal row is due (SaveDoorlockRecord)

  bool HasRecords() const { return room_write != nullptr || journal; }
};

// Thread-safety: every method may be called from any thread; the device and
// the store serialise their own work. The settings are read afresh on each
// call.
class TCardIssuer {
 public:
  // The clock gives the local date and time now; the default is LocalNow.
  using Clock = std::function<TDateTime()>;

  // `store` may be null (no record-store steps).
  TCardIssuer(std::shared_ptr<const TSysOption> sys_option,
              std::shared_ptr<TDoorlockRecordManager> store, Clock clock = {});

  // The card's start time:
  //   UseNativeDoorlockDb off:        the order's CheckInTime;
  //   on, copy card:                  the room's stored time; when it has none,
  //                                   now - DelayMinutes, stored first (both in one
  //                                   step, GetOrInsertRoom);
  //   on, new card:                   now - DelayMinutes.
  // Then the device's IssueCard (start time twice, check-out twice; no call
  // when `device` is null: failure). A new card written with the store on
  // stores its start time for the room (UpdateRoom). With SaveDoorlockRecord
  // on, one journal row whatever the result. Store failures are logged by the
  // store and never change the result.
  TIssueCardResult Issue(TBaseDoorlock* device, const TIssueCardOrder& order) const;

  // Issue in three steps, for a caller that must hold the device for the
  // device call only:
  // - Prepare, when the request arrives: the start-time rules above (with a
  //   copy card's store step).
  // - IssueOnDevice, holding the device: the device call, touching no
  //   store. A copy card whose room got a new card from this issuer that its
  //   store read may not have seen (the new card's room write still under
  //   way, or ended after the read began) gets that new card's start time.
  // - Record, after the device is released: the record writes. Call Record
  //   of the cards in the order their IssueOnDevice ended, so a room's
  //   times are stored in the order its cards were written.
  TPreparedCard Prepare(const TIssueCardOrder& order) const;
  TIssuedCard IssueOnDevice(TBaseDoorlock* device, const TPreparedCard& card) const;
  void Record(TIssuedCard& card) const;

  TDateTime Now() const { return clock_(); }

 private:
  bool UseStore() const;

  const std::shared_ptr<const TSysOption> sys_option_;
  const std::shared_ptr<TDoorlockRecordManager> store_;
  const Clock clock_;
  const std::shared_ptr<TPendingRoomTimes> pending_rooms_ = TPendingRoomTimes::Create();
};

}  // namespace kq
