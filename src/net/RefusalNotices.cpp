/*
 * Remembers logged addresses in the order they were logged, so each address is logged at most once
 * a period and memory stays bounded.
 */
#include "net/RefusalNotices.h"

#include <algorithm>

namespace kq {

TRefusalNotices::TRefusalNotices(size_t capacity) : capacity_(std::max<size_t>(1, capacity)) {}

void TRefusalNotices::Forget() {
  remembered_.erase(logged_.front().second);
  logged_.pop_front();
}

bool TRefusalNotices::ShouldLog(const std::string& address, Clock::time_point now) {
  while (!logged_.empty() && now - logged_.front().first >= kPeriod) Forget();
  if (remembered_.count(address) != 0) return false;
  // The capacity is at least 1, so logged_ is not empty when Forget runs here.
  if (logged_.size() >= capacity_) Forget();
  logged_.emplace_back(now, address);
  remembered_.insert(address);
  return true;
}

}  // namespace kq
