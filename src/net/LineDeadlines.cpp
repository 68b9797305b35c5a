/*
 * Keeps watched connections in the order of their deadlines and closes, from the front, each one
 * still reading its line once its deadline has passed.
 */
#include "net/LineDeadlines.h"

#include "net/Connection.h"

namespace kq {

void TLineDeadlines::Watch(const std::shared_ptr<TRequestConnection>& connection,
                           Clock::time_point now) {
  watched_.emplace_back(now + limit_, connection);
}

std::optional<TLineDeadlines::Clock::time_point> TLineDeadlines::CloseExpired(
    Clock::time_point now) {
  while (!watched_.empty()) {
    auto& [deadline, watched] = watched_.front();
    const std::shared_ptr<TRequestConnection> connection = watched.lock();
    if (connection && !connection->LineDelivered()) {
      // Entries behind this one were watched no earlier, under the same limit, so none of them is
      // due yet.
      if (deadline > now) return deadline;
      connection->Close();
    }
    watched_.pop_front();
  }
  return std::nullopt;
}

}  // namespace kq
