#include "net/DeviceLane.h"

#include <utility>

namespace kq {

void TDeviceLane::Run(Job job) {
  {
    MutexLock lock(&mutex_);
    if (taken_) {
      queue_.push_back(std::move(job));
      return;
    }
    taken_ = true;
  }
  for (;;) {
    try {
      job();
    } catch (...) {
    }
    job = nullptr;  // its captures go before the next job starts
    MutexLock lock(&mutex_);
    if (queue_.empty()) {
      // Checked and released under the lock a queuing thread takes, so no
      // job is left queued without a thread to run it.
      taken_ = false;
      return;
    }
    job = std::move(queue_.front());
    queue_.pop_front();
  }
}

size_t TDeviceLane::Waiting() const {
  MutexLock lock(&mutex_);
  return queue_.size();
}

}  // namespace kq
