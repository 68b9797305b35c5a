/*
 * Runs submitted jobs on detached threads that linger to take further jobs. Submit hands a job to
 * an idle worker through the queue or starts a new thread; each worker runs its first job, then
 * waits up to linger_ for queued ones before ending. busy_ counts jobs submitted and not yet
 * finished, and WaitIdle sleeps on done_cv_ until it reaches zero. Shutdown rejects later
 * submissions and wakes idle workers so they end.
 */
#include "shell/RequestPool.h"

#include <algorithm>
#include <thread>

namespace kq {

std::shared_ptr<TRequestPool> TRequestPool::Create(std::chrono::milliseconds linger) {
  // Only shared ownership is made, because Submit calls shared_from_this.
  return std::shared_ptr<TRequestPool>(new TRequestPool(linger));
}

TRequestPool::TRequestPool(std::chrono::milliseconds linger) : linger_(linger) {}

bool TRequestPool::Submit(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_) return false;
    // Counted before the job is queued or started, so WaitIdle never misses it.
    ++busy_;
    // Every queued job needs a waiting worker of its own.
    if (idle_ > queue_.size()) {
      queue_.push_back(std::move(job));
      work_cv_.notify_one();
      return true;
    }
  }
  try {
    // The thread holds a shared_ptr to the pool, so the pool outlives every worker; a failure to
    // start undoes the count.
    std::thread(&TRequestPool::Work, shared_from_this(), std::move(job)).detach();
    return true;
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
    done_cv_.notify_all();
    return false;
  }
}

void TRequestPool::Run(Job& job) {
  try {
    job();
  } catch (...) {
  }
  job = nullptr;  // captures are released before the job counts as finished
  std::lock_guard<std::mutex> lock(mutex_);
  --busy_;
  done_cv_.notify_all();
}

void TRequestPool::Work(Job first) {
  Run(first);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (shut_down_) return;
      ++idle_;
      work_cv_.wait_for(lock, linger_, [this] { return !queue_.empty() || shut_down_; });
      --idle_;
      if (queue_.empty()) return;  // lingered long enough, or shut down
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Run(job);
    lock.lock();
  }
}

int TRequestPool::Busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

bool TRequestPool::WaitIdle(std::chrono::milliseconds limit, std::chrono::milliseconds poll) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(mutex_);
  while (busy_ > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    done_cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
  }
  return true;
}

void TRequestPool::Shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  shut_down_ = true;
  work_cv_.notify_all();
}

}  // namespace kq
