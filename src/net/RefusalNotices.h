// Which refused peers the request listener logs: each address at most once
// an hour, so that a peer that keeps trying does not fill the operation log.
//
// The memory is bounded: what is an hour old is forgotten as new addresses
// come, and beyond `capacity` addresses the oldest is forgotten early (its
// next refusal is then logged again before the hour is out).
//
// Thread-safety: one thread uses an object (the listener's network thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>
#include <utility>

namespace kq {

class TRefusalNotices {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::hours kPeriod{1};
  static constexpr size_t kDefaultCapacity = 4096;

  explicit TRefusalNotices(size_t capacity = kDefaultCapacity);

  // True when a refusal of `address` at `now` is to be logged: no refusal of
  // it was logged in the hour before `now` (an hour ago exactly counts as
  // before). `now` never goes back between calls.
  bool ShouldLog(const std::string& address, Clock::time_point now);

  // The addresses remembered.
  size_t Size() const { return remembered_.size(); }

 private:
  void Forget();

  const size_t capacity_;
  // Logged addresses in the order of their lines, each at most once.
  std::deque<std::pair<Clock::time_point, std::string>> logged_;
  std::unordered_set<std::string> remembered_;  // the addresses of logged_
};

}  // namespace kq
