// The door-lock device contract: the lock system's card encoder, reached
// through seven operations. A device kind that overrides none of them refuses
// everything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Mutex.h"
#include "text/DateTime.h"
#include "text/LocalText.h"

namespace kq {

// A guest card as the device writes it: the arguments of the module's
// issue_card slot. Texts are local (GBK); a device kind converts them to
// what its device takes.
struct TDoorlockCard {
  LocalText RegisterId;
  LocalText BuildingCode;
  LocalText FloorCode;
  LocalText RoomNo;
  LocalText GuestName;
  TDateTime StartTime1;
  TDateTime StartTime2;
  TDateTime EndTime1;
  TDateTime EndTime2;
  bool IsCopy = false;
};

class TBaseDoorlock {
 public:
  virtual ~TBaseDoorlock();

  // The seven operations, in slot order. Every operation but ShowOption runs
  // as a whole under the device's lock, so request threads and the test
  // dialog never reach the encoder at the same time. A device kind reports
  // failure as false and logs its own reasons; an exception it throws passes
  // to the caller. ShowOption runs on the user-interface thread.
  void ShowOption();
  bool OpenPort() EXCLUDES(device_mutex_);
  bool Beep() EXCLUDES(device_mutex_);
  bool ClosePort() EXCLUDES(device_mutex_);
  // Writes the guest card `card`. CardNo is set to 0 first, then to the
  // number the device reports (also on failure, when the device reports one).
  bool IssueCard(const TDoorlockCard& card, int64_t& CardNo) EXCLUDES(device_mutex_);
  // Reads the number of the card on the encoder; CardNo is 0 unless the
  // device reports one.
  bool ReadCard(int64_t& CardNo) EXCLUDES(device_mutex_);
  bool EraseCard() EXCLUDES(device_mutex_);

 protected:
  // What a device kind overrides; called by the operations above with the
  // device's lock held (ShowOption without it). Defaults refuse.
  virtual void DoShowOption() {}
  virtual bool DoOpenPort() REQUIRES(device_mutex_) { return false; }
  virtual bool DoBeep() REQUIRES(device_mutex_) { return false; }
  virtual bool DoClosePort() REQUIRES(device_mutex_) { return false; }
  virtual bool DoIssueCard(const TDoorlockCard& card, int64_t& CardNo) REQUIRES(device_mutex_);
  virtual bool DoReadCard(int64_t& CardNo) REQUIRES(device_mutex_);
  virtual bool DoEraseCard() REQUIRES(device_mutex_) { return false; }

 private:
  Mutex device_mutex_;  // held across each operation but ShowOption
};

}  // namespace kq
