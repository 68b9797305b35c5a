// One field of a settings object, safe to read from any thread while the
// user-interface thread changes it: a reader sees the value either before or
// after a change, never half-written.
#pragma once

#include <utility>

#include "base/Mutex.h"

namespace kq {

template <typename T>
class SettingValue {
 public:
  SettingValue() = default;
  explicit SettingValue(T value) : value_(std::move(value)) {}
  SettingValue(const SettingValue&) = delete;
  SettingValue& operator=(const SettingValue&) = delete;

  T Get() const EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    return value_;
  }
  void Set(T value) EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    value_ = std::move(value);
  }

 private:
  mutable Mutex mutex_;
  T value_ GUARDED_BY(mutex_){};
};

}  // namespace kq
