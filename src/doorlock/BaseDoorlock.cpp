#include "doorlock/BaseDoorlock.h"

#include <utility>

namespace kq {

TBaseDoorlock::~TBaseDoorlock() = default;

void TBaseDoorlock::ShowOption() { DoShowOption(); }

bool TBaseDoorlock::OpenPort() {
  MutexLock lock(&device_mutex_);
  return DoOpenPort();
}

bool TBaseDoorlock::Beep() {
  MutexLock lock(&device_mutex_);
  return DoBeep();
}

bool TBaseDoorlock::ClosePort() {
  MutexLock lock(&device_mutex_);
  return DoClosePort();
}

bool TBaseDoorlock::IssueCard(const std::string& RegisterId, const std::string& BuildingCode,
                              const std::string& FloorCode, const std::string& RoomNo,
                              const std::string& GuestName, TDateTime StartTime1,
                              TDateTime StartTime2, TDateTime EndTime1, TDateTime EndTime2,
                              bool IsCopy, int64_t& CardNo) {
  CardNo = 0;
  MutexLock lock(&device_mutex_);
  return DoIssueCard(RegisterId, BuildingCode, FloorCode, RoomNo, GuestName, StartTime1, StartTime2,
                     EndTime1, EndTime2, IsCopy, CardNo);
}

bool TBaseDoorlock::ReadCard(int64_t& CardNo) {
  CardNo = 0;
  MutexLock lock(&device_mutex_);
  return DoReadCard(CardNo);
}

bool TBaseDoorlock::EraseCard() {
  MutexLock lock(&device_mutex_);
  return DoEraseCard();
}

bool TBaseDoorlock::DoIssueCard(const std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string&, TDateTime, TDateTime,
                                TDateTime, TDateTime, bool, int64_t&) {
  return false;
}

bool TBaseDoorlock::DoReadCard(int64_t&) { return false; }

}  // namespace kq
