// The server's events as entries of the system's log ([SysOption]
// SystemLog): the journal on Linux, the Application event log on Windows
// (platform/SystemLog.h). Beside the operation log, which stays as it is.
//
// Entries, each with the fields KQ_EVENT and KQ_MODE:
//   start, stop     info; the message is the start line, or "stopped"
//   request         one per request outcome, where the log takes them:
//                   KQ_TYPE, KQ_RESULT, KQ_DURATION_US, KQ_CLIENT; info
//                   when answered with 200, warning otherwise (another
//                   result, or closed unanswered)
//   failure         error: the device, the record store or the operation log
//                   (KQ_PART device, store, log) stopped working, with
//                   KQ_PROBLEM
//   recovery        notice: that part works again
// A part's failure is its first failed operation after a success (or
// after the start: a part counts as working until it fails); its recovery
// the first success after a failure. Further operations in the same state
// write nothing, so a reader that stays unplugged gives one entry, not one
// per request. The state is followed while the entries are switched off
// too, so that switching them on later does not report an old failure as
// new.
//
// Messages are English, UTF-8. Nothing personal is written: only what the
// events carry (no card, member or room numbers, names or identity
// numbers).
//
// Threads: every member may be called from any thread, concurrently, and
// waits for the log only as long as its Write does (TQueuedSystemLog never
// waits for the system's log).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "base/Mutex.h"
#include "events/ServerEvents.h"
#include "platform/SystemLog.h"

namespace kq {

class TSystemLogEvents final : public TServerEvents {
 public:
  // Writes to `log` (not null), every entry naming `mode` (the --mode
  // name); off until SetEnabled(true).
  TSystemLogEvents(std::unique_ptr<platform::SystemLog> log, std::string mode);

  // Switches the entries on or off, at once, for every thread; changes
  // nothing else (a reload of the settings calls it while serving).
  void SetEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
  bool Enabled() const { return enabled_.load(std::memory_order_relaxed); }

  void ServerStarted(std::string_view start_line) override;
  void ServerStopped() override;
  void RequestDone(const RequestOutcome& outcome) override;
  void PartOperation(ServerPart part, bool succeeded, std::string_view problem) override;
  // Counts as a success of the store: a recovery after its failure.
  void StoreReconnected() override;
  // A log entry that could not be written is a failure of the log.
  void LogWritten(size_t bytes, bool succeeded) override;

 private:
  // The parts whose state is followed, as indexes of failed_.
  enum Watched { kDevicePart, kStorePart, kLogPart, kWatchedParts };

  // Writes the failure or recovery entry of `part` when `succeeded` changes
  // its state.
  void Follow(Watched part, bool succeeded, std::string_view problem) EXCLUDES(mutex_);
  // Writes `entry` with KQ_EVENT and KQ_MODE added.
  void Write(platform::SystemLogEntry entry);

  const std::unique_ptr<platform::SystemLog> log_;
  const std::string mode_;
  const bool takes_requests_;
  std::atomic<bool> enabled_{false};
  // Whether each part failed last. Read without the lock for an operation
  // that changes nothing (nearly every one); a change is made, and its
  // entry written, under the lock, so that a part's entries keep their
  // order.
  std::atomic<bool> failed_[kWatchedParts] = {};
  Mutex mutex_;
};

}  // namespace kq
