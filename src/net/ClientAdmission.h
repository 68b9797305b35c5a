// Which accepted peers the request listener serves: those the client filter
// (AllowedClients) allows, each address with fewer than its cap of open
// connections (MaxConnectionsPerClient), so that one client holding or
// leaking idle connections leaves room for the others.
//
// Thread-safety: any thread may call; the counts are under a lock of their
// own (the listener's accepting thread admits, connections are released on
// whichever thread closes them).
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

  size_t PerClientCap() const { return per_client_cap_; }

 private:
  const std::shared_ptr<const TClientFilter> filter_;  // null: everyone
  const size_t per_client_cap_;                        // 0: no cap

  Mutex mutex_;
  // Open connections per address; only kept when there is a cap.
  std::unordered_map<asio::ip::address, size_t> open_ GUARDED_BY(mutex_);
};

}  // namespace kq
