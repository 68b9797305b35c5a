/*
 * Each public operation forwards to its virtual Do hook. Five of them hold reader_mutex_ for the
 * whole call, so those five never overlap. ShowOption and IsAvailable take no lock.
 */
#include "member/BaseMember.h"

namespace kq {

TBaseMember::~TBaseMember() = default;

void TBaseMember::ShowOption() { DoShowOption(); }

bool TBaseMember::OpenPort() {
  TimedMutexLock lock(&reader_mutex_);
  return DoOpenPort();
}

bool TBaseMember::ClosePort() {
  TimedMutexLock lock(&reader_mutex_);
  return DoClosePort();
}

std::optional<bool> TBaseMember::ClosePortWithin(std::chrono::milliseconds limit) {
  // Waits at most `limit` for the operation under way; on timeout the device is not touched. On
  // success the held lock is adopted, so it is released on return.
  if (!reader_mutex_.TryLockFor(limit)) return std::nullopt;
  TimedMutexLock lock(&reader_mutex_, kAdoptLock);
  return DoClosePort();
}

bool TBaseMember::IsAvailable() { return DoIsAvailable(); }

void TBaseMember::Beep() {
  TimedMutexLock lock(&reader_mutex_);
  DoBeep();
}

bool TBaseMember::WriteCard(const std::string& CardNo, const std::string& Extra1,
                            const std::string& Extra2, const std::string& Extra3, int32_t Channel) {
  TimedMutexLock lock(&reader_mutex_);
  return DoWriteCard(CardNo, Extra1, Extra2, Extra3, Channel);
}

bool TBaseMember::ReadCard(bool Flag, TReadCardResult& outputs, int32_t Channel) {
  // Cleared before locking and again after a failed read, so values a device kind filled in before
  // failing never reach the caller.
  outputs = TReadCardResult{};
  TimedMutexLock lock(&reader_mutex_);
  const bool ok = DoReadCard(Flag, outputs, Channel);
  if (!ok) outputs = TReadCardResult{};
  return ok;
}

bool TBaseMember::DoWriteCard(const std::string&, const std::string&, const std::string&,
                              const std::string&, int32_t) {
  return false;
}

bool TBaseMember::DoReadCard(bool, TReadCardResult& outputs, int32_t) {
  outputs = TReadCardResult{};
  return false;
}

}  // namespace kq
