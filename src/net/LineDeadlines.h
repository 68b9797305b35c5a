// The time limit for a connection to deliver its request line
// (RequestTimeoutSeconds): a connection still reading its line when its time
// is up is closed unanswered, as if the peer had gone. The line may arrive
// in pieces with pauses; only the whole counts.
//
// Every connection gets the same limit, so the deadlines come in the order
// the connections were accepted: a queue, looked at from its front, costs
// no timer per connection.
//
// Thread-safety: the listener's network thread alone uses an object.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace kq {

class TRequestConnection;

class TLineDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  // `limit` > 0.
  explicit TLineDeadlines(Clock::duration limit) : limit_(limit) {}

  // `connection`, accepted at `now`, must deliver its line by now + limit.
  void Watch(const std::shared_ptr<TRequestConnection>& connection, Clock::time_point now);

  // Closes every watched connection whose deadline is at or before `now`
  // and that is still reading its line; forgets those. Gives the next
  // deadline, if any connection is still watched.
  std::optional<Clock::time_point> CloseExpired(Clock::time_point now);

  // Forgets every connection (the listener is closing them all).
  void Clear() { watched_.clear(); }

 private:
  const Clock::duration limit_;
  // Deadlines in order; connections done or gone meanwhile are dropped when
  // they reach the front.
  std::deque<std::pair<Clock::time_point, std::weak_ptr<TRequestConnection>>> watched_;
};

}  // namespace kq
