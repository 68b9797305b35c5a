// The simulated door-lock encoder (--device sim), for demonstrations and
// end-to-end tests: it "writes" guest cards with increasing numbers and keeps
// the last one lying on the encoder.
//
// Its state lives in the data directory, in SimDoorlock.ini:
//
//     [SimDoorlock]
//     LastCardNo=3       ; the number of the last card issued (0: none yet)
//     CardOnEncoder=3    ; the number of the card on the encoder (0: none)
//
// The file is read afresh by every operation, so a second process or a hand
// edit is seen; a missing file means no card issued yet and none on the
// encoder. It is replaced atomically before an issue or erase reports
// success: SimDoorlock.ini.tmp is written, flushed and renamed over it
// (platform::WriteWholeFile). A process killed meanwhile leaves at most that
// one file, which the next save reuses and RemoveLeftovers clears. A file that cannot be read or
// parsed makes the operation fail with a log line naming it, and is never overwritten: doing so
// could hand out a number again. Card numbers start at 1 and go up by one for every card, copy
// cards included. Operations of processes sharing the directory are serialised by a lock on the
// directory.
//
// Every issued card is appended to SimDoorlockCards.txt in the data
// directory (UTF-8, tab-separated, a header line first):
//
//     OperationTime  CardNo  RoomKey  StartTime  EndTime  IsCopy  GuestName
//     2024-03-01 10:15:00  1  000101  2024-03-01 09:50:00  2024-03-03 12:30:00  0  张三
//
// times "yyyy-mm-dd hh:nn:ss" (the first start and end time the device is
// given), the room key building + floor + room, the copy flag 1 or 0; control
// characters in the texts are written as blanks. The journal is opened before
// the state is saved, so a journal that cannot be opened consumes no number.
//
// OpenPort, Beep and ClosePort succeed and keep nothing; issue, read and
// erase need no open port. ShowOption does nothing (no settings). Failures
// are one GBK line of the operation log each, starting "模拟发卡器: ".
//
// Thread-safety: the base class runs one operation at a time; the directory
// lock covers other instances and processes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "doorlock/BaseDoorlock.h"

namespace kq {

class TLogFile;

class TSimDoorlock : public TBaseDoorlock {
 public:
  // The clock gives the operation time of journal lines; the default is LocalNow.
  using Clock = std::function<TDateTime()>;

  static constexpr const char* StateFileName = "SimDoorlock.ini";
  static constexpr const char* JournalFileName = "SimDoorlockCards.txt";

  // `data_dir`: the data directory (a trailing '/' is added when missing).
  // `log` may be null (failures are then not reported anywhere). Touches no file.
  TSimDoorlock(std::string data_dir, std::shared_ptr<TLogFile> log, Clock clock = {});

  std::string StatePath() const { return data_dir_ + StateFileName; }
  std::string JournalPath() const { return data_dir_ + JournalFileName; }

  // Removes what a process killed while saving the state left beside it:
  // SimDoorlock.ini.tmp, and the SimDoorlock.ini.tmp.XXXXXX files of earlier
  // versions. Called at start-up; takes the directory lock, so it never
  // removes the file of a save under way in another process. Failures are
  // ignored. Any thread.
  void RemoveLeftovers();

 protected:
  bool DoOpenPort() override { return true; }
  bool DoBeep() override { return true; }
  bool DoClosePort() override { return true; }
  bool DoIssueCard(const TDoorlockCard& card, int64_t& CardNo) override;
  bool DoReadCard(int64_t& CardNo) override;
  bool DoEraseCard() override;

 private:
  struct State {
    int64_t LastCardNo = 0;
    int64_t CardOnEncoder = 0;  // 0: no card
  };

  // The state file's contents; nullopt, logged, when it cannot be read or parsed.
  std::optional<State> LoadState();
  // Replaces the state file; false, logged, when it could not be written.
  bool SaveState(const State& state);
  // One log line: `message` (UTF-8 in the source, GBK in the log).
  void Log(std::string_view message);

  const std::string data_dir_;
  const std::shared_ptr<TLogFile> log_;
  const Clock clock_;
};

}  // namespace kq
