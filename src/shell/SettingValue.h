// One field of a settings object, safe to read from any thread while the
// user-interface thread changes it: a reader sees the value either before or
// after a change, never half-written.
#pragma once

#include <mutex>
#include <utility>

namespace kq {

template <typename T>
class SettingValue {
 public:
  SettingValue() = default;
  explicit SettingValue(T value) : value_(std::move(value)) {}
  SettingValue(const SettingValue&) = delete;
  SettingValue& operator=(const SettingValue&) = delete;

  T Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void Set(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};  // guarded by mutex_
};

}  // namespace kq
