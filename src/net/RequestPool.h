// A bounded pool of worker threads draining one queue of jobs in arrival
// order. A job goes to an idle worker when there is one (the one idle since
// last, so the fewest threads stay warm), otherwise to a new thread while
// there are fewer than the most workers, otherwise it waits in the queue
// (costing a queue entry, not a thread). An idle worker waits on a signal of
// its own and is woken only with a job in hand. A worker that stays idle for
// the linger time ends. With one worker the pool runs its jobs one after
// another in the order they came.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "base/Mutex.h"

namespace kq {

class TRequestPool : public std::enable_shared_from_this<TRequestPool> {
 public:
  using Job = std::function<void()>;

  // Workers are detached threads that hold the pool by shared_ptr, so a job
  // still running when the owner lets go of the pool keeps it alive and never
  // reaches freed state.
  // `max_workers` (at least 1) bounds the threads the pool runs at once.
  static std::shared_ptr<TRequestPool> Create(
      std::size_t max_workers, std::chrono::milliseconds linger = std::chrono::seconds(10));

  TRequestPool(const TRequestPool&) = delete;
  TRequestPool& operator=(const TRequestPool&) = delete;

  // Runs `job` on a worker, at once or when one comes free. False when the
  // pool is shut down, or no thread could be started and none is running to
  // take the job later; the job is then not run (and not kept). An exception
  // leaving a job is swallowed. Safe from any thread.
  bool Submit(Job job) EXCLUDES(mutex_);

  // Jobs accepted and not yet finished. Safe from any thread.
  int Busy() const EXCLUDES(mutex_);

  // Waits until no job is busy, at most `limit`, looking at least every
  // `poll` (and whenever a job ends). True when the pool is idle.
  bool WaitIdle(std::chrono::milliseconds limit, std::chrono::milliseconds poll) const
      EXCLUDES(mutex_);

  // Refuses new jobs; idle workers end now, busy ones after their job (jobs
  // already accepted are still run). Safe from any thread.
  void Shutdown() EXCLUDES(mutex_);

 private:
  TRequestPool(std::size_t max_workers, std::chrono::milliseconds linger);

  // An idle worker: where Submit hands it a job, and its own signal. Shared
  // with Submit, which signals after unlocking, when the worker may already
  // be gone.
  struct Waiter {
    Job job;
    bool handed = false;  // guarded by the pool's mutex
    CondVar cv;
  };

  void Work(Job job) EXCLUDES(mutex_);
  void Run(Job& job) EXCLUDES(mutex_);

  const std::size_t max_workers_;
  const std::chrono::milliseconds linger_;

  mutable Mutex mutex_;
  std::deque<Job> queue_ GUARDED_BY(mutex_);  // accepted jobs no worker has taken yet
  // Workers waiting for a job, the one idle since last at the back.
  std::vector<std::shared_ptr<Waiter>> idle_ GUARDED_BY(mutex_);
  std::size_t workers_ GUARDED_BY(mutex_) = 0;  // threads started and not ended
  int busy_ GUARDED_BY(mutex_) = 0;             // jobs accepted and not finished
  bool shut_down_ GUARDED_BY(mutex_) = false;   // no new jobs
  mutable CondVar done_cv_;                     // a job finished
};

}  // namespace kq
