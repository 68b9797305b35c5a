// The police device contract: the guest identity reader of the police
// (guest registration) interface, reached through two operations. A device
// kind that overrides none of them has no record.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Mutex.h"
#include "text/LocalText.h"

namespace kq {

// The guest record of a police device: the ten fields the server reads, as
// 8-bit local (GBK) text.
struct TGuestRecord {
  LocalText RoomNo;
  LocalText EnterTime;
  LocalText IdCardNo;
  LocalText Name;
  LocalText Nationality;
  LocalText GenderID;  // a decimal integer when the device is sound
  LocalText CountryCode;
  LocalText ProvinceCode;
  LocalText Address;
  LocalText Birthday;
};

class TBasePolice {
 public:
  virtual ~TBasePolice();

  // The two operations, in slot order. ShowOption shows the device's own
  // settings and runs on the user-interface thread without the device's
  // lock (a modal dialog must not stop requests). GetGuestRecord runs as a
  // whole under the device's lock, so request threads and the Test command
  // never reach the device at the same time. A device kind logs its own
  // failures; an exception it throws passes to the caller.
  void ShowOption();
  // The device's current guest record (a copy), or none.
  std::optional<TGuestRecord> GetGuestRecord() EXCLUDES(device_mutex_);

 protected:
  // What a device kind overrides; GetGuestRecord's work runs with the
  // device's lock held. Defaults: nothing, no record.
  virtual void DoShowOption() {}
  virtual std::optional<TGuestRecord> DoGetGuestRecord() REQUIRES(device_mutex_) {
    return std::nullopt;
  }

 private:
  Mutex device_mutex_;  // held across GetGuestRecord
};

}  // namespace kq
