/*
 * Turns server events into system log entries, each prefixed by Write with KQ_EVENT and KQ_MODE
 * fields. Start and stop become one entry each. A finished request becomes an entry only when the
 * log takes requests: info level for result 200, warning otherwise. Device, store and log outcomes
 * go through Follow, which keeps one failed flag per watched part and writes only when an outcome
 * flips it: one failure entry on the first failure, one recovery entry on the next success,
 * nothing for repeats.
 */
#include "events/SystemLogEvents.h"

#include <cstdio>
#include <utility>

namespace kq {

namespace {

using platform::SystemLogEntry;
using platform::SystemLogEvent;
using platform::SystemLogLevel;

// The value of KQ_RESULT where the outcome has none.
constexpr std::string_view kUnanswered = "unanswered";

// "12.345 ms".
std::string Milliseconds(std::chrono::microseconds duration) {
  // A negative duration counts as zero; 12345 us prints as "12.345 ms" (12345 / 1000 = 12, 12345 %
  // 1000 = 345, padded to three digits).
  const long long us = duration.count() < 0 ? 0 : static_cast<long long>(duration.count());
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%03lld ms", us / 1000, us % 1000);
  return text;
}

}  // namespace

TSystemLogEvents::TSystemLogEvents(std::unique_ptr<platform::SystemLog> log, std::string mode)
    : log_(std::move(log)), mode_(std::move(mode)), takes_requests_(log_->TakesRequests()) {}

void TSystemLogEvents::Write(SystemLogEntry entry) {
  std::string_view event;
  switch (entry.event) {
    case SystemLogEvent::kStart:
      event = "start";
      break;
    case SystemLogEvent::kStop:
      event = "stop";
      break;
    case SystemLogEvent::kFailure:
      event = "failure";
      break;
    case SystemLogEvent::kRecovery:
      event = "recovery";
      break;
    case SystemLogEvent::kRequest:
      event = "request";
      break;
  }
  // Inserting at the front puts KQ_EVENT and KQ_MODE before the entry's own fields, so a request
  // entry carries KQ_EVENT, KQ_MODE, KQ_TYPE, KQ_RESULT, KQ_DURATION_US, KQ_CLIENT in that order.
  entry.fields.insert(entry.fields.begin(), {{"KQ_EVENT", std::string(event)}, {"KQ_MODE", mode_}});
  log_->Write(entry);
}

void TSystemLogEvents::ServerStarted(std::string_view start_line) {
  if (!Enabled()) return;
  Write({SystemLogEvent::kStart, SystemLogLevel::kInfo, "started: " + std::string(start_line), {}});
}

void TSystemLogEvents::ServerStopped() {
  if (!Enabled()) return;
  Write({SystemLogEvent::kStop, SystemLogLevel::kInfo, "stopped", {}});
}

void TSystemLogEvents::RequestDone(const RequestOutcome& outcome) {
  if (!takes_requests_ || !Enabled()) return;
  // Empty type and result get named values here for the fields, while the message below words
  // those cases itself.
  const std::string_view type = outcome.type.empty() ? kUnreadableRequestType : outcome.type;
  const std::string_view result = outcome.result.empty() ? kUnanswered : outcome.result;
  std::string what = outcome.type.empty()      ? std::string("unreadable request")
                     : outcome.type == "other" ? std::string("request of another type")
                                               : std::string(outcome.type) + " request";
  what += " from " + std::string(outcome.client);
  what += outcome.result.empty() ? " closed unanswered after "
                                 : " answered " + std::string(outcome.result) + " in ";
  what += Milliseconds(outcome.duration);
  Write({SystemLogEvent::kRequest,
         outcome.result == "200" ? SystemLogLevel::kInfo : SystemLogLevel::kWarning,
         std::move(what),
         {{"KQ_TYPE", std::string(type)},
          {"KQ_RESULT", std::string(result)},
          {"KQ_DURATION_US", std::to_string(outcome.duration.count())},
          {"KQ_CLIENT", std::string(outcome.client)}}});
}

void TSystemLogEvents::PartOperation(ServerPart part, bool succeeded, std::string_view problem) {
  Follow(part == ServerPart::kDevice ? kDevicePart : kStorePart, succeeded, problem);
}

// A reconnect counts as a store success, so it clears a recorded store failure and writes one
// recovery entry.
void TSystemLogEvents::StoreReconnected() { Follow(kStorePart, true, ""); }

void TSystemLogEvents::LogWritten(size_t /*bytes*/, bool succeeded) {
  Follow(kLogPart, succeeded, "an entry could not be written");
}

void TSystemLogEvents::Follow(Watched part, bool succeeded, std::string_view problem) {
  std::atomic<bool>& failed = failed_[part];
  // The flag differs from the outcome only on a flip (failed and succeeding, or fine and failing).
  // This unlocked check lets repeats return without the mutex.
  if (failed.load(std::memory_order_acquire) != succeeded) return;  // no change
  MutexLock lock(&mutex_);
  // Checked again under the mutex, so two threads seeing the same flip write one entry, not two.
  if (failed.load(std::memory_order_relaxed) != succeeded) return;  // another thread was first
  failed.store(!succeeded, std::memory_order_release);
  // The flag is stored before this check, so the tracked state stays current even when nothing is
  // written.
  if (!Enabled()) return;

  static constexpr struct {
    std::string_view field;  // KQ_PART
    std::string_view name;   // in the message
  } kParts[kWatchedParts] = {
      {"device", "device"}, {"store", "record store"}, {"log", "operation log"}};
  const auto& names = kParts[part];
  if (succeeded) {
    Write({SystemLogEvent::kRecovery,
           SystemLogLevel::kNotice,
           std::string(names.name) + " works again",
           {{"KQ_PART", std::string(names.field)}}});
  } else {
    // An empty problem becomes "no reason given" in both the message and KQ_PROBLEM.
    const std::string reason = problem.empty() ? "no reason given" : std::string(problem);
    Write({SystemLogEvent::kFailure,
           SystemLogLevel::kError,
           std::string(names.name) + " failure: " + reason,
           {{"KQ_PART", std::string(names.field)}, {"KQ_PROBLEM", reason}}});
  }
}

}  // namespace kq
