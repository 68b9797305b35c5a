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

TIssueCardResult TCardIssuer::Issue(TBaseDoorlock* device, const TIssueCardOrder& order) const {
  return IssueFrom(device, order, StartTime(order));
}

TDateTime TCardIssuer::StartTime(const TIssueCardOrder& order) const {
  const bool use_store = sys_option_->UseNativeDoorlockDb.Get() && store_ != nullptr;
  const auto now_less_delay = [this] {
    return clock_().AddMinutes(-static_cast<int64_t>(sys_option_->DelayMinutes.Get()));
  };
  if (!use_store) return order.CheckInTime;
  // One step: copy cards racing for a room that has no time add one row.
  if (order.IsCopy)
    return store_->GetOrInsertRoom(order.RoomKey(), now_less_delay()).LastCheckInTime;
  return now_less_delay();
}

TIssueCardResult TCardIssuer::IssueFrom(TBaseDoorlock* device, const TIssueCardOrder& order,
                                        TDateTime start_time) const {
  const bool use_store = sys_option_->UseNativeDoorlockDb.Get() && store_ != nullptr;
  const std::string room_key = order.RoomKey();

  TIssueCardResult result;
  result.StartTime = start_time;
  if (device != nullptr) {
    const TDoorlockCard card{.RegisterId = order.RegisterId,
                             .BuildingCode = order.BuildingCode,
                             .FloorCode = order.FloorCode,
                             .RoomNo = order.RoomNo,
                             .GuestName = order.GuestName,
                             .StartTime1 = result.StartTime,
                             .StartTime2 = result.StartTime,
                             .EndTime1 = order.CheckOutTime,
                             .EndTime2 = order.CheckOutTime,
                             .IsCopy = order.IsCopy};
    result.ok = device->IssueCard(card, result.CardNo);
  }

  if (result.ok && use_store && !order.IsCopy) store_->UpdateRoom(room_key, result.StartTime);
  if (sys_option_->SaveDoorlockRecord.Get() && store_ != nullptr) {
    store_->AddIssueCardRecord({.RegisterId = order.RegisterId,
                                .CardNo = std::to_string(result.CardNo),
                                .RoomNo = room_key,
                                .CardType = 1,
                                .LastCheckInTime = result.StartTime,
                                .CheckInTime = order.CheckInTime,
                                .CheckOutTime = order.CheckOutTime,
                                .IsCopy = order.IsCopy,
                                .GuestName = order.GuestName,
                                .OpratingTime = clock_()});
  }
  return result;
}

}  // namespace kq
