/*
 * The public operations forward to the device kind's overrides; only GetGuestRecord holds the
 * device lock.
 */
#include "police/BasePolice.h"

#include <utility>

namespace kq {

TBasePolice::~TBasePolice() = default;

void TBasePolice::ShowOption() { DoShowOption(); }

std::optional<TGuestRecord> TBasePolice::GetGuestRecord() {
  MutexLock lock(&device_mutex_);
  return DoGetGuestRecord();
}

}  // namespace kq
