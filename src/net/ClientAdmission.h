// Which accepted peers the request listener serves: those the client filter
// (AllowedClients) allows, each address with fewer than its cap of open
// connections (MaxConnectionsPerClient), so that one client holding or
// leaking idle connections leaves room for the others.
//
// Thread-safety: any thread may call; the filter, the cap and the counts are
// under a lock of their own (the listener's accepting thread admits,
// connections are released on whichever thread closes them, a reload of the
// settings changes the filter and the cap).
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>

#include <asio/ip/address.hpp>

#include "base/Mutex.h"

namespace kq {

class TClientFilter;

enum class TAdmission {
  kAdmitted,
  kNotAllowed,   // the client filter keeps the address out
  kAtClientCap,  // the address holds its cap of open connections already
};

class TClientAdmission {
 public:
  // `filter` null: everyone is allowed. `per_client_cap` 0: no cap.
  TClientAdmission(std::shared_ptr<const TClientFilter> filter, size_t per_client_cap);

  // Decides on a connection from `peer` (an IPv4-mapped address counts as its
  // IPv4 address) and, when it is admitted, counts it as open until Release.
  TAdmission Admit(const asio::ip::address& peer) EXCLUDES(mutex_);

  // An admitted connection from `peer` has closed.
  void Release(const asio::ip::address& peer) EXCLUDES(mutex_);

  // Replaces the filter and the cap for the admissions from now on; the
  // connections open stay counted (an address above a lowered cap keeps
  // them, and is admitted again once below it).
  void Change(std::shared_ptr<const TClientFilter> filter, size_t per_client_cap) EXCLUDES(mutex_);

  size_t PerClientCap() const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  std::shared_ptr<const TClientFilter> filter_ GUARDED_BY(mutex_);  // null: everyone
  size_t per_client_cap_ GUARDED_BY(mutex_);                        // 0: no cap
  // Open connections per address, kept with and without a cap, so that a
  // cap set later counts the connections already open.
  std::unordered_map<asio::ip::address, size_t> open_ GUARDED_BY(mutex_);
};

}  // namespace kq
