// A member-card device for tests: records every card call with its
// arguments, answers as told, notices overlapping calls and can hold calls
// until the test lets them go.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "member/BaseMember.h"

namespace kq::test {

class FakeMember : public TBaseMember {
 public:
  struct Call {
    std::string operation;  // "WriteCard" or "ReadCard"
    std::string card_no, extra1, extra2, extra3;
    bool flag = false;
    int32_t channel = 0;
  };

  void AnswerWrite(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_ok_ = ok;
  }
  // `outputs` are handed out whatever `ok` says.
  void AnswerRead(bool ok, TReadCardResult outputs = {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    read_ok_ = ok;
    read_outputs_ = std::move(outputs);
  }
  void ThrowInCalls(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    throw_ = on;
  }
  // Time each call spends inside the device, so that overlaps would show.
  void SetCallTime(std::chrono::microseconds time) {
    std::lock_guard<std::mutex> lock(mutex_);
    call_time_ = time;
  }
  // While held, every call waits inside the device until Release.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  bool WaitForCalls(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
  }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The most calls ever inside the device at the same time.
  int MaxInside() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return max_inside_;
  }

 protected:
  bool DoWriteCard(const std::string& CardNo, const std::string& Extra1, const std::string& Extra2,
                   const std::string& Extra3, int32_t Channel) override {
    Call call{"WriteCard", CardNo, Extra1, Extra2, Extra3, false, Channel};
    return Enter(call, [this] { return write_ok_; });
  }

  bool DoReadCard(bool Flag, TReadCardResult& outputs, int32_t Channel) override {
    Call call{"ReadCard", "", "", "", "", Flag, Channel};
    return Enter(call, [&] {
      outputs = read_outputs_;
      return read_ok_;
    });
  }

 private:
  template <typename Answer>
  bool Enter(const Call& call, Answer answer) {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back(call);
    max_inside_ = std::max(max_inside_, ++inside_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    const auto time = call_time_;
    lock.unlock();
    std::this_thread::sleep_for(time);
    lock.lock();
    --inside_;
    if (throw_) throw std::runtime_error("device failure");
    return answer();
  }

  mutable std::mutex mutex_;  // guards every member below
  std::condition_variable changed_;
  std::vector<Call> calls_;
  int inside_ = 0;
  int max_inside_ = 0;
  bool write_ok_ = true;
  bool read_ok_ = true;
  TReadCardResult read_outputs_;
  bool throw_ = false;
  bool held_ = false;
  std::chrono::microseconds call_time_{0};
};

}  // namespace kq::test
