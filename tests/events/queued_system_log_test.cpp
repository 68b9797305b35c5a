// The system log written from a thread of its own: entries arrive in order,
// a stalled log never holds the callers, and what a full queue loses is
// counted in one entry once the log takes entries again.
#include "events/QueuedSystemLog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kq {
namespace {

using platform::SystemLogEntry;

// Records what it is given; with `stall`, its first Write waits until
// Release (WaitUntilStalled returns once it does).
class StallingLog {
 public:
  explicit StallingLog(bool stall) : stalled_(!stall) {}

  void Write(const SystemLogEntry& entry) {
    std::unique_lock lock(mutex_);
    if (!stalled_) {
      stalled_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    std::string text = entry.message;
    for (const auto& [name, value] : entry.fields) text += " " + std::string(name) + "=" + value;
    written_.push_back(text);
  }
  void WaitUntilStalled() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stalled_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> Written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_;
  bool released_ = false;
  std::vector<std::string> written_;
};

// The queue's log, handing every entry to a StallingLog the test keeps.
class Forwarding final : public platform::SystemLog {
 public:
  explicit Forwarding(StallingLog& log) : log_(log) {}
  bool TakesRequests() const override { return false; }
  void Write(const SystemLogEntry& entry) override { log_.Write(entry); }

 private:
  StallingLog& log_;
};

SystemLogEntry Entry(const std::string& message) {
  SystemLogEntry entry;
  entry.message = message;
  return entry;
}

TEST(QueuedSystemLogTest, EveryEntryArrivesInOrderByTheEnd) {
  StallingLog log(false);
  std::vector<std::string> sent;
  {
    TQueuedSystemLog queued(std::make_unique<Forwarding>(log), 1000);
    EXPECT_FALSE(queued.TakesRequests());  // as the log it writes to
    for (int i = 0; i < 500; ++i) {
      sent.push_back("entry " + std::to_string(i));
      queued.Write(Entry(sent.back()));
    }
  }  // destruction writes what is still queued
  EXPECT_EQ(log.Written(), sent);
}

TEST(QueuedSystemLogTest, AStalledLogHoldsNoCallerAndTheLossIsCounted) {
  StallingLog log(true);
  {
    TQueuedSystemLog queued(std::make_unique<Forwarding>(log), 3);
    queued.Write(Entry("e0"));  // taken by the writer, which stalls in the log
    log.WaitUntilStalled();
    // None of these waits for the stalled log (the test would hang): three
    // fit in the queue, two are lost.
    for (const char* message : {"e1", "e2", "e3", "e4", "e5"}) queued.Write(Entry(message));
    log.Release();
  }
  EXPECT_EQ(log.Written(),
            (std::vector<std::string>{
                "e0", "e1", "e2", "e3",
                "2 entries lost: the system log did not take them in time KQ_EVENT=lost "
                "KQ_LOST=2"}));
}

}  // namespace
}  // namespace kq
