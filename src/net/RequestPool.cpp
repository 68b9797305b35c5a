#include "net/RequestPool.h"

#include <algorithm>
#include <thread>

namespace kq {

std::shared_ptr<TRequestPool> TRequestPool::Create(std::chrono::milliseconds linger) {
  return std::shared_ptr<TRequestPool>(new TRequestPool(linger));
}

TRequestPool::TRequestPool(std::chrono::milliseconds linger) : linger_(linger) {}

bool TRequestPool::Submit(Job job) {
  bool queued = false;
  {
    MutexLock lock(&mutex_);
    if (shut_down_) return false;
    ++busy_;
    // Every queued job needs a waiting worker of its own.
    if (idle_ > queue_.size()) {
      queue_.push_back(std::move(job));
      queued = true;
    }
  }
  if (queued) {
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
      if (shut_down_) return;
      ++idle_;
      const auto deadline = std::chrono::steady_clock::now() + linger_;
      while (queue_.empty() && !shut_down_ && work_cv_.WaitUntil(&mutex_, deadline)) {
      }
      --idle_;
      if (queue_.empty()) return;  // lingered long enough, or shut down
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
