#include "police/BasePolice.h"

#include <utility>

namespace kq {

namespace {
std::mutex published_mutex;
std::shared_ptr<TBasePolice> published_device;  // guarded by published_mutex
}  // namespace

TBasePolice::~TBasePolice() = default;

void TBasePolice::ShowOption() { DoShowOption(); }

std::optional<TGuestRecord> TBasePolice::GetGuestRecord() {
  std::lock_guard<std::mutex> lock(device_mutex_);
  return DoGetGuestRecord();
}

std::shared_ptr<TBasePolice> PoliceDevice() {
  std::lock_guard<std::mutex> lock(published_mutex);
  return published_device;
}

void PublishPoliceDevice(std::shared_ptr<TBasePolice> device) {
  std::lock_guard<std::mutex> lock(published_mutex);
  published_device = std::move(device);
}

}  // namespace kq
