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
  std::shared_ptr<Waiter> waiter;
  {
    MutexLock lock(&mutex_);
    if (shut_down_) return false;
    ++busy_;
    if (!idle_.empty()) {
      waiter = std::move(idle_.back());
      idle_.pop_back();
      waiter->job = std::move(job);
      waiter->handed = true;
    } else if (workers_ >= max_workers_) {
      queue_.push_back(std::move(job));
      return true;  // a busy worker takes it when its job ends
    } else {
      ++workers_;
    }
  }
  if (waiter) {
    // Signalled after the lock is released, so the worker need not wait for
    // it; it looks at `handed` under the lock, so no signal is lost.
    waiter->cv.Signal();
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

void TRequestPool::Work(Job job) {
  const auto waiter = std::make_shared<Waiter>();
  for (;;) {
    Run(job);
    MutexLock lock(&mutex_);
    if (!queue_.empty()) {
      job = std::move(queue_.front());
      queue_.pop_front();
      continue;
    }
    if (!shut_down_) {
      idle_.push_back(waiter);
      const auto deadline = std::chrono::steady_clock::now() + linger_;
      while (!waiter->handed && !shut_down_ && waiter->cv.WaitUntil(&mutex_, deadline)) {
      }
      if (waiter->handed) {
        job = std::move(waiter->job);
        waiter->job = nullptr;
        waiter->handed = false;
        continue;
      }
      // Lingered long enough, or shut down: no longer idle.
      idle_.erase(std::find(idle_.begin(), idle_.end(), waiter));
    }
    --workers_;
    return;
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
  for (const auto& waiter : idle_) waiter->cv.Signal();
}

}  // namespace kq
