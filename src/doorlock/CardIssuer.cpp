/*
 * Issues a door-lock card in three steps sharing pending_rooms_: Prepare picks the start time,
 * IssueOnDevice writes the card and may register a pending room write, and Record puts the room
 * time and the journal entry into the store. The pending writes let a copy card see a new card's
 * room time before it reaches the store.
 */
#include "doorlock/CardIssuer.h"

#include <utility>

#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockRecordManager.h"
#include "settings/SysOption.h"

namespace kq {

TCardIssuer::TCardIssuer(std::shared_ptr<const TSysOption> sys_option,
                         std::shared_ptr<TDoorlockRecordManager> store, Clock clock)
    : sys_option_(std::move(sys_option)),
      store_(std::move(store)),
      clock_(clock ? std::move(clock) : Clock(&LocalNow)) {}

bool TCardIssuer::UseStore() const {
  // Room times are used only when the setting is on and a store exists.
  return sys_option_->UseNativeDoorlockDb.Get() && store_ != nullptr;
}

TIssueCardResult TCardIssuer::Issue(TBaseDoorlock* device, const TIssueCardOrder& order) const {
  TIssuedCard card = IssueOnDevice(device, Prepare(order));
  Record(card);
  return card.result;
}

TPreparedCard TCardIssuer::Prepare(const TIssueCardOrder& order) const {
  TPreparedCard card{.order = order, .start_time = order.CheckInTime, .reading = nullptr};
  // Without the store, the card starts at the order's check-in time.
  if (!UseStore()) return card;
  // For example, with DelayMinutes 5 at 14:30, the start time is 14:25.
  const TDateTime now_less_delay =
      clock_().AddMinutes(-static_cast<int64_t>(sys_option_->DelayMinutes.Get()));
  // A new card starts now, less the delay; its room time is stored later, in Record.
  if (!order.IsCopy) {
    card.start_time = now_less_delay;
    return card;
  }
  // Begun before the read, so that a new card's room write ending during it
  // counts as unseen.
  card.reading = pending_rooms_->StartReading();
  // One step: copy cards racing for a room that has no time add one row.
  card.start_time =
      store_->GetOrInsertRoom(order.RoomKey().bytes(), now_less_delay).LastCheckInTime;
  return card;
}

TIssuedCard TCardIssuer::IssueOnDevice(TBaseDoorlock* device, const TPreparedCard& prepared) const {
  const TIssueCardOrder& order = prepared.order;
  TIssuedCard card{.order = order};
  card.result.StartTime = prepared.start_time;
  // If a new card for this room was issued after the read began and its time is not yet in the
  // store, that time replaces the stored one.
  if (prepared.reading) {
    if (const std::optional<TDateTime> newer =
            pending_rooms_->NewerThan(*prepared.reading, order.RoomKey().bytes())) {
      card.result.StartTime = *newer;
    }
  }
  // With no device, nothing is written and the result keeps its initial ok and CardNo.
  if (device != nullptr) {
    const TDoorlockCard on_card{.RegisterId = order.RegisterId,
                                .BuildingCode = order.BuildingCode,
                                .FloorCode = order.FloorCode,
                                .RoomNo = order.RoomNo,
                                .GuestName = order.GuestName,
                                .StartTime1 = card.result.StartTime,
                                .StartTime2 = card.result.StartTime,
                                .EndTime1 = order.CheckOutTime,
                                .EndTime2 = order.CheckOutTime,
                                .IsCopy = order.IsCopy};
    card.result.ok = device->IssueCard(on_card, card.result.CardNo);
  }
  // Only a successfully written new card moves the room time; copy cards reuse it.
  if (card.result.ok && UseStore() && !order.IsCopy) {
    card.room_write = pending_rooms_->Issued(order.RoomKey().bytes(), card.result.StartTime);
  }
  // The journal entry does not depend on ok, so failed issues are recorded too.
  card.journal = sys_option_->SaveDoorlockRecord.Get() && store_ != nullptr;
  return card;
}

void TCardIssuer::Record(TIssuedCard& card) const {
  const TIssueCardOrder& order = card.order;
  // Each step clears its flag once done, so calling Record again on the same card writes nothing
  // twice.
  if (card.room_write) {
    store_->UpdateRoom(order.RoomKey().bytes(), card.result.StartTime);
    card.room_write = nullptr;  // ended: the store has what it could take
  }
  if (card.journal) {
    // The card number is stored as decimal text, for example 123456 becomes "123456".
    store_->AddIssueCardRecord({.RegisterId = order.RegisterId,
                                .CardNo = LocalText(std::to_string(card.result.CardNo)),
                                .RoomNo = order.RoomKey(),
                                .CardType = 1,
                                .LastCheckInTime = card.result.StartTime,
                                .CheckInTime = order.CheckInTime,
                                .CheckOutTime = order.CheckOutTime,
                                .IsCopy = order.IsCopy,
                                .GuestName = order.GuestName,
                                .OpratingTime = clock_()});
    card.journal = false;
  }
}

}  // namespace kq
