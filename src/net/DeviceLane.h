// One device's lane: jobs that use the device run one at a time, in the order
// they were handed in. The thread that finds the lane free runs its job at
// once, then every job handed in meanwhile; any other thread queues its job
// and goes on. So the device costs no thread of its own, an unused device
// costs no thread hop, and however many jobs wait for a hung device they
// hold one thread between them (the one at the device).
//
// A job may give back a follow-up: work that comes after the job but does
// not need the device (answering, record writes). It runs off the lane: on
// the same thread once the lane is released when no job waits, otherwise it
// is handed off to another thread, so the device goes on meanwhile.
//
// The listener also keeps a lane for answers that must follow one another
// in the order their device steps ended; Enqueue and Drain let a job of one
// lane queue work on another without running it there.
#pragma once

#include <deque>
#include <functional>

#include "base/Mutex.h"

namespace kq {

class TDeviceLane {
 public:
  using FollowUp = std::function<void()>;
  using Job = std::function<FollowUp()>;
  // Runs a follow-up on another thread; false when it cannot (the follow-up
  // is then run by the thread at the lane, before the next job).
  using HandOff = std::function<bool(FollowUp& follow_up)>;

  // `hand_off` may be empty: follow-ups of jobs that others wait behind
  // then run at the lane.
  explicit TDeviceLane(HandOff hand_off = {});

  // Runs `job` on the calling thread when the lane is free, followed by the
  // jobs queued while it ran, and returns when none is left; otherwise
  // queues it for the thread at the lane and returns at once. An exception
  // leaving a job or a follow-up is swallowed. Safe from any thread; never
  // call it from a job of this lane.
  void Run(Job job) EXCLUDES(mutex_);

  // Queues `job`. True when the lane was free: the caller has taken it and
  // must call Drain (it may first release other locks or lanes); false when
  // the thread at the lane will run it. Safe from any thread.
  [[nodiscard]] bool Enqueue(Job job) EXCLUDES(mutex_);
  // Runs the queued jobs until none is left, then releases the lane. Only
  // after Enqueue gave true.
  void Drain() EXCLUDES(mutex_);

  // Jobs queued behind the one running. Safe from any thread.
  size_t Waiting() const EXCLUDES(mutex_);

 private:
  const HandOff hand_off_;
  mutable Mutex mutex_;
  std::deque<Job> queue_ GUARDED_BY(mutex_);  // handed in, not started
  bool taken_ GUARDED_BY(mutex_) = false;     // a thread runs the lane's jobs
};

}  // namespace kq
