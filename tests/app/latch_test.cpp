// The tests' own latch (support/Latch.h), which the tests that start their
// threads at one moment use in place of std::latch.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/Latch.h"

namespace kq::test {
namespace {

// Two threads meeting many times, each meeting on a latch of its own: the
// last arrival's wake-up must never be lost. (std::latch of libstdc++ 12
// without futexes, on Windows, lost it about once in a few thousand
// meetings, and the waiter slept for ever: here that fails within a minute
// instead.)
TEST(LatchTest, EveryMeetingOfTwoThreadsEnds) {
  constexpr int kMeetings = 20000;
  auto latches = std::make_shared<std::vector<std::unique_ptr<Latch>>>();
  for (int i = 0; i < kMeetings; ++i) latches->push_back(std::make_unique<Latch>(2));
  // Detached, with what they use shared: a thread stuck on its latch must
  // not hold up the test's end.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> meetings = done->get_future();
  std::thread([latches, done] {
    std::thread other([latches] {
      for (const auto& latch : *latches) latch->ArriveAndWait();
    });
    for (const auto& latch : *latches) latch->ArriveAndWait();
    other.join();
    done->set_value();
  }).detach();
  ASSERT_EQ(meetings.wait_for(std::chrono::minutes(1)), std::future_status::ready)
      << "a thread still waits on its latch";
}

TEST(LatchTest, ALatchOfOneDoesNotWait) {
  Latch alone(1);
  alone.ArriveAndWait();
}

}  // namespace
}  // namespace kq::test
