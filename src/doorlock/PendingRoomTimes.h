// The start times of new cards that have left the encoder while their room
// write (UpdateRoom) may not have reached the record store yet, so that a
// copy card for the room gets the new card's time, not the one it read
// from the store.
//
// A copy card reads its room's time from the store when its request
// arrives, and reaches the encoder later. A new card for the same room that
// the encoder writes meanwhile, or whose room write was still under way when
// the copy card read, is not in what the copy card read: its time is the
// room's time now, whether or not its write has ended yet (or failed).
//
// Thread-safety: every method may be called from any thread. The entries of
// rooms whose writes have ended are kept only while some copy card is
// between its read and its device call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/Mutex.h"
#include "text/DateTime.h"

namespace kq {

class TPendingRoomTimes {
 public:
  // A copy card's read of its room's time, from just before the store is
  // read until the card's device call is done; ended when destroyed.
  class Reading {
   public:
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    friend class TPendingRoomTimes;
    Reading(std::shared_ptr<TPendingRoomTimes> owner, uint64_t writes_before);
    const std::shared_ptr<TPendingRoomTimes> owner_;
    const uint64_t writes_before_;  // room writes ended when the read began
  };

  // A new card's room write, from the card's device call until the write
  // has ended (done or failed); ended when destroyed.
  class Write {
   public:
    ~Write();
    Write(const Write&) = delete;
    Write& operator=(const Write&) = delete;

   private:
    friend class TPendingRoomTimes;
    Write(std::shared_ptr<TPendingRoomTimes> owner, std::string room_key);
    const std::shared_ptr<TPendingRoomTimes> owner_;
    const std::string room_key_;
  };

  static std::shared_ptr<TPendingRoomTimes> Create();

  // Call before a copy card reads its room's time from the store.
  std::shared_ptr<Reading> StartReading() EXCLUDES(mutex_);
  // Call when the encoder has written a new card whose room write follows;
  // end the returned write once the store's UpdateRoom has returned.
  std::shared_ptr<Write> Issued(const std::string& room_key, TDateTime start_time) EXCLUDES(mutex_);
  // The start time of the last new card for `room_key` that `reading` may
  // not have seen (its write pending, or ended after the read began);
  // nullopt when the read gave the room's time.
  std::optional<TDateTime> NewerThan(const Reading& reading, const std::string& room_key) const
      EXCLUDES(mutex_);

  // Rooms with an entry (for tests).
  size_t Rooms() const EXCLUDES(mutex_);

 private:
  TPendingRoomTimes() = default;

  void EndReading() EXCLUDES(mutex_);
  void EndWrite(const std::string& room_key) EXCLUDES(mutex_);
  void Prune() REQUIRES(mutex_);

  struct Room {
    TDateTime start_time;   // of the room's last new card
    int pending = 0;        // its writes not ended
    uint64_t ended_at = 0;  // the count of ended writes when its last one ended
  };

  mutable Mutex mutex_;
  std::map<std::string, Room> rooms_ GUARDED_BY(mutex_);
  uint64_t writes_ended_ GUARDED_BY(mutex_) = 0;
  int readings_ GUARDED_BY(mutex_) = 0;    // copy cards between their read and their device call
  std::weak_ptr<TPendingRoomTimes> self_;  // set by Create
};

}  // namespace kq
