/*
 * Counts open connections per peer address under one mutex. Admit checks the filter, then the cap,
 * then counts the connection. Release undoes that count and erases an address once it reaches
 * zero, so the map holds only addresses with connections open.
 */
#include "net/ClientAdmission.h"

#include "net/ClientFilter.h"

namespace kq {

TClientAdmission::TClientAdmission(std::shared_ptr<const TClientFilter> filter,
                                   size_t per_client_cap)
    : filter_(std::move(filter)), per_client_cap_(per_client_cap) {}

TAdmission TClientAdmission::Admit(const asio::ip::address& peer) {
  MutexLock lock(&mutex_);
  if (filter_ && !filter_->AllowsEveryone() && !filter_->Allows(peer)) {
    return TAdmission::kNotAllowed;
  }
  size_t& open = open_[Unmapped(peer)];
  if (per_client_cap_ > 0 && open >= per_client_cap_) return TAdmission::kAtClientCap;
  ++open;
  return TAdmission::kAdmitted;
}

void TClientAdmission::Release(const asio::ip::address& peer) {
  MutexLock lock(&mutex_);
  const auto found = open_.find(Unmapped(peer));
  if (found == open_.end()) return;
  if (--found->second == 0) open_.erase(found);
}

void TClientAdmission::Change(std::shared_ptr<const TClientFilter> filter, size_t per_client_cap) {
  MutexLock lock(&mutex_);
  filter_ = std::move(filter);
  per_client_cap_ = per_client_cap;
}

size_t TClientAdmission::PerClientCap() const {
  MutexLock lock(&mutex_);
  return per_client_cap_;
}

}  // namespace kq
