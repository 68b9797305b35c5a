// A police device for tests: answers with the record the test sets and
// counts its calls. Safe to use from the request threads and the test thread.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "police/BasePolice.h"

namespace kq::test {

class FakePolice : public TBasePolice {
 public:
  void SetRecord(std::optional<TGuestRecord> record) {
    std::lock_guard<std::mutex> lock(mutex_);
    record_ = std::move(record);
  }
  int record_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_calls_;
  }
  int option_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return option_calls_;
  }

 protected:
  void DoShowOption() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++option_calls_;
  }
  std::optional<TGuestRecord> DoGetGuestRecord() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++record_calls_;
    return record_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<TGuestRecord> record_;  // guarded by mutex_
  int record_calls_ = 0;                // guarded by mutex_
  int option_calls_ = 0;                // guarded by mutex_
};

}  // namespace kq::test
