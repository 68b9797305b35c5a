/*
 * Probes the store on a thread of its own. Between probes it waits `period` on a condition
 * variable, which the destructor signals to stop early.
 */
#include "server/PartProbe.h"

#include "doorlock/DoorlockRecordManager.h"

namespace kq {

TPartProbe::TPartProbe(std::shared_ptr<TDoorlockRecordManager> store,
                       std::chrono::milliseconds period)
    : store_(std::move(store)), period_(period), thread_([this] { Run(); }) {}

TPartProbe::~TPartProbe() {
  {
    MutexLock lock(&mutex_);
    stop_ = true;
  }
  stop_changed_.SignalAll();
  thread_.join();
}

void TPartProbe::Run() {
  for (;;) {
    store_->Probe();  // never throws; reports through the events
    const auto next = std::chrono::steady_clock::now() + period_;
    MutexLock lock(&mutex_);
    // The loop absorbs spurious wakeups, and stop_ is checked only between probes, so the
    // destructor waits for at most one probe.
    while (!stop_ && std::chrono::steady_clock::now() < next) {
      stop_changed_.WaitUntil(&mutex_, next);
    }
    if (stop_) return;
  }
}

}  // namespace kq
