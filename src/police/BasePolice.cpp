#include "police/BasePolice.h"

#include <utility>

namespace kq {

namespace {
Mutex published_mutex;
std::shared_ptr<TBasePolice> published_device GUARDED_BY(published_mutex);
}  // namespace

TBasePolice::~TBasePolice() = default;

void TBasePolice::ShowOption() { DoShowOption(); }

std::optional<TGuestRecord> TBasePolice::GetGuestRecord() {
  MutexLock lock(&device_mutex_);
  return DoGetGuestRecord();
}

std::shared_ptr<TBasePolice> PoliceDevice() {
  MutexLock lock(&published_mutex);
  return published_device;
}

void PublishPoliceDevice(std::shared_ptr<TBasePolice> device) {
  MutexLock lock(&published_mutex);
  published_device = std::move(device);
}

}  // namespace kq
