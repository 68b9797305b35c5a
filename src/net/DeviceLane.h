// One device's lane: jobs that use the device run one at a time, in the order
// they were handed in. The thread that finds the lane free runs its job at
// once, then every job handed in meanwhile; any other thread queues its job
// and goes on. So the device costs no thread of its own, an unused device
// costs no thread hop, and however many jobs wait for a hung device they
// hold one thread between them (the one at the device).
#pragma once

#include <deque>
#include <functional>

#include "base/Mutex.h"

namespace kq {

class TDeviceLane {
 public:
  using Job = std::function<void()>;

  // Runs `job` on the calling thread when the lane is free, followed by the
  // jobs queued while it ran, and returns when none is left; otherwise
  // queues it for the thread at the lane and returns at once. An exception
  // leaving a job is swallowed. Safe from any thread; never call it from a
  // job.
  void Run(Job job) EXCLUDES(mutex_);

  // Jobs queued behind the one running. Safe from any thread.
  size_t Waiting() const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  std::deque<Job> queue_ GUARDED_BY(mutex_);  // handed in while the lane was taken
  bool taken_ GUARDED_BY(mutex_) = false;     // a thread runs the lane's jobs
};

}  // namespace kq
