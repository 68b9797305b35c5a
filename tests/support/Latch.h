// A single-use meeting point for a test's threads, in place of std::latch.
//
// libstdc++ 12 builds std::latch (and std::barrier, the semaphores and
// std::atomic::wait) on Linux futexes; where there are none, as with
// mingw-w64 for Windows, a waiter reads the count and then waits on a shared
// condition variable without holding the lock the last arrival notifies
// under, so that arrival's wake-up can be lost and the waiter sleeps for
// ever. This one counts under its own mutex.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kq::test {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  // Counts this thread's arrival and waits until all have arrived. Any
  // thread.
  void ArriveAndWait() {
    std::unique_lock lock(mutex_);
    if (--count_ <= 0) {
      arrived_.notify_all();
      return;
    }
    arrived_.wait(lock, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::ptrdiff_t count_;  // guarded by mutex_
};

}  // namespace kq::test
