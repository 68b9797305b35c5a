#include "events/QueuedSystemLog.h"

#include <algorithm>
#include <string>
#include <utility>

namespace kq {

TQueuedSystemLog::TQueuedSystemLog(std::unique_ptr<platform::SystemLog> log, size_t capacity)
    : log_(std::move(log)),
      takes_requests_(log_->TakesRequests()),
      capacity_(std::max<size_t>(capacity, 1)),
      writer_([this] { Run(); }) {}

TQueuedSystemLog::~TQueuedSystemLog() {
  {
    MutexLock lock(&mutex_);
    stopping_ = true;
  }
  queued_.Signal();
  writer_.join();
}

void TQueuedSystemLog::Write(const platform::SystemLogEntry& entry) {
  {
    MutexLock lock(&mutex_);
    if (queue_.size() >= capacity_) {
      ++lost_;
      return;
    }
    queue_.push_back(entry);
  }
  queued_.Signal();
}

void TQueuedSystemLog::Run() {
  mutex_.Lock();
  for (;;) {
    while (queue_.empty() && !stopping_) queued_.Wait(&mutex_);
    if (queue_.empty()) break;  // stopping, and everything written
    std::deque<platform::SystemLogEntry> batch;
    batch.swap(queue_);
    mutex_.Unlock();
    for (const platform::SystemLogEntry& entry : batch) log_->Write(entry);
    mutex_.Lock();
    // The log took this batch: say what was lost while it did not. Every
    // entry still queued came before the first one lost (nothing is queued
    // once the queue is full, until this thread empties it).
    if (lost_ > 0) {
      platform::SystemLogEntry lost;
      lost.event = platform::SystemLogEvent::kFailure;
      lost.level = platform::SystemLogLevel::kWarning;
      lost.message =
          std::to_string(lost_) + " entries lost: the system log did not take them in time";
      lost.fields = {{"KQ_EVENT", "lost"}, {"KQ_LOST", std::to_string(lost_)}};
      lost_ = 0;
      queue_.push_back(std::move(lost));
    }
  }
  mutex_.Unlock();
}

}  // namespace kq
