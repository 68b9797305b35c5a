// A system log written from a thread of its own, so that a request never
// waits for the system's log: journald or the event log service that stalls
// (a busy disk) would otherwise block every thread that reports an event
// once the log's socket queue is full. Entries wait in a bounded queue, in
// order; when it is full, further entries are lost and counted, and once the
// log takes entries again one warning entry says how many were lost.
//
// Threads: Write may be called from any thread and never waits for the log
// beyond a short lock. Destruction writes what is queued, then ends the
// thread: it waits for the log as long as that takes.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <thread>

#include "base/Mutex.h"
#include "platform/SystemLog.h"

namespace kq {

class TQueuedSystemLog final : public platform::SystemLog {
 public:
  // The queue holds at most `capacity` entries (at least 1).
  static constexpr size_t kDefaultCapacity = 4096;

  // Writes to `log` (not null) on a thread started here.
  explicit TQueuedSystemLog(std::unique_ptr<platform::SystemLog> log,
                            size_t capacity = kDefaultCapacity);
  ~TQueuedSystemLog() override;
  TQueuedSystemLog(const TQueuedSystemLog&) = delete;
  TQueuedSystemLog& operator=(const TQueuedSystemLog&) = delete;

  bool TakesRequests() const override { return takes_requests_; }
  // Queues `entry`; loses it (counted) when the queue is full.
  void Write(const platform::SystemLogEntry& entry) override EXCLUDES(mutex_);

 private:
  void Run() EXCLUDES(mutex_);

  const std::unique_ptr<platform::SystemLog> log_;
  const bool takes_requests_;
  const size_t capacity_;
  Mutex mutex_;
  CondVar queued_;
  std::deque<platform::SystemLogEntry> queue_ GUARDED_BY(mutex_);
  size_t lost_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread writer_;  // last: starts once the rest is made
};

}  // namespace kq
