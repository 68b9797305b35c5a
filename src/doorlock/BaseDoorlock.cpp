/*
 * Runs every device operation except ShowOption under device_mutex_, so a device kind's Do hooks
 * never overlap. IssueCard and ReadCard set CardNo to 0 before locking, so a refusing default hook
 * leaves it at 0.
 */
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

bool TBaseDoorlock::IssueCard(const TDoorlockCard& card, int64_t& CardNo) {
  CardNo = 0;
  MutexLock lock(&device_mutex_);
  return DoIssueCard(card, CardNo);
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

bool TBaseDoorlock::DoIssueCard(const TDoorlockCard&, int64_t&) { return false; }

bool TBaseDoorlock::DoReadCard(int64_t&) { return false; }

}  // namespace kq
