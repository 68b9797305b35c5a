// Mutexes, scoped locks and a condition variable that clang's locking
// analysis understands (see ThreadAnnotations.h): libstdc++'s std::mutex
// carries no annotations. Thin wrappers over std::mutex and
// std::condition_variable; not copyable or movable.
//
//   Mutex mutex_;
//   int count_ GUARDED_BY(mutex_);
//   void Add() EXCLUDES(mutex_) { MutexLock lock(&mutex_); ++count_; }
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/ThreadAnnotations.h"

namespace kq {

class CondVar;

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  // Takes the lock only when it is free; true when it was taken.
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the analysis that the calling thread holds the lock (no check at
  // run time), for code it cannot follow.
  void AssertHeld() ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// A mutex that can also be waited for with a time limit. Lock and Unlock
// are those of std::mutex; TryLockFor tries again every millisecond until
// the limit runs out, which suits the rare waits it serves (a stop). Not
// std::timed_mutex: its try_lock_for waits in pthread_mutex_clocklock, which
// ThreadSanitizer (clang 14) does not see, so it would miss the lock and
// report the unlock.
class CAPABILITY("mutex") TimedMutex {
 public:
  TimedMutex() = default;
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  // Takes the lock if it comes free within `limit`; true when it was taken.
  bool TryLockFor(std::chrono::milliseconds limit) TRY_ACQUIRE(true) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!mutex_.try_lock()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void Unlock() RELEASE() { mutex_.unlock(); }
  void AssertHeld() ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mutex_;
};

// Tag of the lock constructors that take over a lock the caller holds.
struct AdoptLock {
  explicit AdoptLock() = default;
};
inline constexpr AdoptLock kAdoptLock{};

// Holds `*mutex` from construction to the end of the scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  // Takes over a lock the caller holds (after TryLock).
  MutexLock(Mutex* mutex, AdoptLock) REQUIRES(mutex) : mutex_(mutex) {}
  ~MutexLock() RELEASE() { mutex_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mutex_;
};

// Holds `*mutex` from construction to the end of the scope; the second
// constructor takes over a lock the caller holds (after TryLockFor).
class SCOPED_CAPABILITY TimedMutexLock {
 public:
  explicit TimedMutexLock(TimedMutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  TimedMutexLock(TimedMutex* mutex, AdoptLock) REQUIRES(mutex) : mutex_(mutex) {}
  ~TimedMutexLock() RELEASE() { mutex_->Unlock(); }
  TimedMutexLock(const TimedMutexLock&) = delete;
  TimedMutexLock& operator=(const TimedMutexLock&) = delete;

 private:
  TimedMutex* const mutex_;
};

// A condition variable used with a Mutex the waiter holds. Waits may end
// without a signal: wait in a loop that checks the condition.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases `*mutex`, waits for a signal, takes `*mutex` again.
  void Wait(Mutex* mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex->mutex_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();  // still held: the caller's again
  }
  // Like Wait, giving up at `deadline`; false when the time ran out.
  bool WaitUntil(Mutex* mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex->mutex_, std::adopt_lock);
    const std::cv_status status = cv_.wait_until(lock, deadline);
    lock.release();
    return status == std::cv_status::no_timeout;
  }
  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace kq
