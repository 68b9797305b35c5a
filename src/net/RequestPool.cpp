#include "net/RequestPool.h"

#include <algorithm>
#include <thread>

namespace kq {

std::shared_ptr<TRequestPool> TRequestPool::Create(std::size_t max_workers,
                                                   std::chrono::milliseconds linger) {
  return std::shared_ptr<TRequestPool>(new TRequestPool(max_workers, linger));
}

TRequestPool::TRequestPool(std::size_t max_workers, std::chrono::milliseconds linger)
    : max_workers_(std::max<std::size_t>(1, max_workers)), linger_(linger) {}

bool TRequestPool::Submit(Job job) {
  bool start_worker = false;
  {
    MutexLock lock(&mutex_);
    if (shut_down_) return false;
    ++busy_;
    // A queued job needs a waiting worker of its own, or one that is still
    // to come free when no more threads may be started.
    if (idle_ > queue_.size() || workers_ >= max_workers_) {
      queue_.push_back(std::move(job));
    } else {
      ++workers_;
      start_worker = true;
    }
  }
  if (!start_worker) {
    // Signalled after the lock is released, so the worker need not wait for
    // it; a worker checks the queue under the lock, so no signal is lost.
    work_cv_.Signal();
    return true;
  }
  try {
    std::thread(&TRequestPool::Work, shared_from_this(), std::move(job)).detach();
    return true;
  } catch (...) {
    MutexLock lock(&mutex_);
    --workers_;
    --busy_;
    done_cv_.SignalAll();
    return false;
  }
}

void TRequestPool::Run(Job& job) {
  try {
    job();
  } catch (...) {
  }
  job = nullptr;  // captures are released before the job counts as finished
  MutexLock lock(&mutex_);
  --busy_;
  done_cv_.SignalAll();
}

void TRequestPool::Work(Job first) {
  Run(first);
  MutexLock lock(&mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (shut_down_) {
        --workers_;
        return;
      }
      ++idle_;
      const auto deadline = std::chrono::steady_clock::now() + linger_;
      while (queue_.empty() && !shut_down_ && work_cv_.WaitUntil(&mutex_, deadline)) {
      }
      --idle_;
      if (queue_.empty()) {  // lingered long enough, or shut down
        --workers_;
        return;
      }
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    mutex_.Unlock();
    Run(job);
    mutex_.Lock();
  }
}

int TRequestPool::Busy() const {
  MutexLock lock(&mutex_);
  return busy_;
}

bool TRequestPool::WaitIdle(std::chrono::milliseconds limit, std::chrono::milliseconds poll) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock lock(&mutex_);
  while (busy_ > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    done_cv_.WaitUntil(&mutex_, std::min(now + poll, deadline));
  }
  return true;
}

void TRequestPool::Shutdown() {
  MutexLock lock(&mutex_);
  shut_down_ = true;
  work_cv_.SignalAll();
}

}  // namespace kq
