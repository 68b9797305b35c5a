#include "net/ClientAdmission.h"

#include "net/ClientFilter.h"

namespace kq {

TClientAdmission::TClientAdmission(std::shared_ptr<const TClientFilter> filter,
                                   size_t per_client_cap)
    : filter_(std::move(filter)), per_client_cap_(per_client_cap) {}

TAdmission TClientAdmission::Admit(const asio::ip::address& peer) {
  if (filter_ && !filter_->AllowsEveryone() && !filter_->Allows(peer)) {
    return TAdmission::kNotAllowed;
  }
  if (per_client_cap_ == 0) return TAdmission::kAdmitted;
  MutexLock lock(&mutex_);
  size_t& open = open_[Unmapped(peer)];
  if (open >= per_client_cap_) return TAdmission::kAtClientCap;
  ++open;
  return TAdmission::kAdmitted;
}

void TClientAdmission::Release(const asio::ip::address& peer) {
  if (per_client_cap_ == 0) return;
  MutexLock lock(&mutex_);
  const auto found = open_.find(Unmapped(peer));
  if (found == open_.end()) return;
  if (--found->second == 0) open_.erase(found);
}

}  // namespace kq
