/*
 * Tracks, per room key, the start time of new cards whose room writes are under way or ended
 * recently, so a copy card can see a time its store read missed. Reading and Write are handles
 * whose destructors report back to the owner. A counter of ended writes lets NewerThan tell
 * whether a room's write ended after a reading began. Room entries are pruned only while no
 * reading is open, and only those with no pending write.
 */
#include "doorlock/PendingRoomTimes.h"

#include <iterator>
#include <utility>

namespace kq {

TPendingRoomTimes::Reading::Reading(std::shared_ptr<TPendingRoomTimes> owner,
                                    uint64_t writes_before)
    : owner_(std::move(owner)), writes_before_(writes_before) {}

TPendingRoomTimes::Reading::~Reading() { owner_->EndReading(); }

TPendingRoomTimes::Write::Write(std::shared_ptr<TPendingRoomTimes> owner, std::string room_key)
    : owner_(std::move(owner)), room_key_(std::move(room_key)) {}

TPendingRoomTimes::Write::~Write() { owner_->EndWrite(room_key_); }

std::shared_ptr<TPendingRoomTimes> TPendingRoomTimes::Create() {
  std::shared_ptr<TPendingRoomTimes> times(new TPendingRoomTimes());
  // self_ holds a weak reference to the object itself, so each handle it hands out can keep its
  // owner alive.
  times->self_ = times;
  return times;
}

std::shared_ptr<TPendingRoomTimes::Reading> TPendingRoomTimes::StartReading() {
  uint64_t writes_before = 0;
  {
    MutexLock lock(&mutex_);
    ++readings_;
    writes_before = writes_ended_;
  }
  return std::shared_ptr<Reading>(new Reading(self_.lock(), writes_before));
}

std::shared_ptr<TPendingRoomTimes::Write> TPendingRoomTimes::Issued(const std::string& room_key,
                                                                    TDateTime start_time) {
  {
    MutexLock lock(&mutex_);
    Room& room = rooms_[room_key];
    room.start_time = start_time;
    ++room.pending;
  }
  return std::shared_ptr<Write>(new Write(self_.lock(), room_key));
}

std::optional<TDateTime> TPendingRoomTimes::NewerThan(const Reading& reading,
                                                      const std::string& room_key) const {
  MutexLock lock(&mutex_);
  const auto found = rooms_.find(room_key);
  if (found == rooms_.end()) return std::nullopt;
  const Room& room = found->second;
  // Example: a reading taken when writes_ended_ was 3 sees a room whose write ended as the 4th
  // (ended_at 4 > 3), and any room with a write still pending.
  if (room.pending > 0 || room.ended_at > reading.writes_before_) return room.start_time;
  return std::nullopt;
}

size_t TPendingRoomTimes::Rooms() const {
  MutexLock lock(&mutex_);
  return rooms_.size();
}

void TPendingRoomTimes::EndReading() {
  MutexLock lock(&mutex_);
  if (--readings_ == 0) Prune();
}

void TPendingRoomTimes::EndWrite(const std::string& room_key) {
  MutexLock lock(&mutex_);
  Room& room = rooms_[room_key];
  --room.pending;
  room.ended_at = ++writes_ended_;
  if (readings_ == 0) Prune();
}

void TPendingRoomTimes::Prune() {
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    it = it->second.pending == 0 ? rooms_.erase(it) : std::next(it);
  }
}

}  // namespace kq
