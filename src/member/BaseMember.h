// The member-card device contract: seven operations, a device kind that
// overrides none of them refuses everything.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/Mutex.h"

namespace kq {

// The outputs of ReadCard.
struct TReadCardResult {
  std::string CardNo;
  std::string Password;
  std::string ExpireDate;
  std::string GuestName;
  std::string Score;
};

class TBaseMember {
 public:
  virtual ~TBaseMember();

  // The seven operations, in slot order. The five reader operations
  // (OpenPort, ClosePort, Beep, WriteCard, ReadCard) never overlap, whichever
  // thread calls them: each runs as a whole under the device's lock before the
  // next one starts. None of them throws; reasons go to the operation log.
  void ShowOption();
  bool OpenPort() EXCLUDES(reader_mutex_);
  bool ClosePort() EXCLUDES(reader_mutex_);
  // ClosePort, if the operation under way (a hung reader call, say) ends
  // within `limit`; nullopt, and the reader left as it is, otherwise.
  std::optional<bool> ClosePortWithin(std::chrono::milliseconds limit) EXCLUDES(reader_mutex_);
  bool IsAvailable();
  void Beep() EXCLUDES(reader_mutex_);
  // Texts are 8-bit local (GBK). Channel 11 is the Kavrin alliance card,
  // anything else the hotel card.
  bool WriteCard(const std::string& CardNo, const std::string& Extra1, const std::string& Extra2,
                 const std::string& Extra3, int32_t Channel) EXCLUDES(reader_mutex_);
  // Empties every output first, so a failed read always leaves them empty.
  bool ReadCard(bool Flag, TReadCardResult& outputs, int32_t Channel) EXCLUDES(reader_mutex_);

 protected:
  // What a device kind overrides; called by the operations above (the reader
  // operations with the device's lock held). Defaults refuse: false, or nothing.
  virtual void DoShowOption() {}
  virtual bool DoOpenPort() REQUIRES(reader_mutex_) { return false; }
  virtual bool DoClosePort() REQUIRES(reader_mutex_) { return false; }
  virtual bool DoIsAvailable() { return false; }
  virtual void DoBeep() REQUIRES(reader_mutex_) {}
  virtual bool DoWriteCard(const std::string& CardNo, const std::string& Extra1,
                           const std::string& Extra2, const std::string& Extra3, int32_t Channel)
      REQUIRES(reader_mutex_);
  virtual bool DoReadCard(bool Flag, TReadCardResult& outputs, int32_t Channel)
      REQUIRES(reader_mutex_);

 private:
  TimedMutex reader_mutex_;  // held across each reader operation
};

}  // namespace kq
