#include "net/DeviceLane.h"

#include <utility>

namespace kq {

namespace {

template <typename Work>
void Swallowing(Work&& work) {
  try {
    work();
  } catch (...) {
  }
}

}  // namespace

TDeviceLane::TDeviceLane(HandOff hand_off) : hand_off_(std::move(hand_off)) {}

void TDeviceLane::Run(Job job) {
  if (Enqueue(std::move(job))) Drain();
}

bool TDeviceLane::Enqueue(Job job) {
  MutexLock lock(&mutex_);
  queue_.push_back(std::move(job));
  if (taken_) return false;
  taken_ = true;
  return true;
}

void TDeviceLane::Drain() {
  Job job;
  {
    MutexLock lock(&mutex_);
    job = std::move(queue_.front());
    queue_.pop_front();
  }
  for (;;) {
    FollowUp follow_up;
    Swallowing([&] { follow_up = job(); });
    job = nullptr;  // its captures go before the next job starts
    {
      MutexLock lock(&mutex_);
      if (queue_.empty()) {
        // Checked and released under the lock a queuing thread takes, so no
        // job is left queued without a thread to run it.
        taken_ = false;
      } else {
        job = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (!job) {
      // The lane is free again: the follow-up holds it no longer.
      if (follow_up) Swallowing(follow_up);
      return;
    }
    if (follow_up && !(hand_off_ && hand_off_(follow_up))) Swallowing(follow_up);
    follow_up = nullptr;
  }
}

size_t TDeviceLane::Waiting() const {
  MutexLock lock(&mutex_);
  return queue_.size();
}

}  // namespace kq
