// The door-lock record store as the door-lock code sees it: per room key the
// start time written on its last new card (reused for copy cards), and a
// journal of card issues. Two kinds implement it: TSqliteRecordStore (the
// Client.db file of one desk) and TPostgresRecordStore (one database shared
// by several desks); the card issuer, the test dialog and start-up hold this
// interface only (MakeRecordStore in RecordStoreChoice.h makes the one the
// command line asks for).
//
// Texts are local (GBK) text (a room key as std::string holds GBK bytes);
// a store converts them to what it keeps. Date-times are the local date and
// time.
//
// No operation reports failure to its caller: every failure writes the
// engine's message as one line of the operation log and the operation
// returns as if it had done its work. No call throws.
//
// Thread-safety: every operation may be called from any thread; a store runs
// its statements one at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "text/DateTime.h"
#include "text/LocalText.h"

namespace kq {

// One row of the journal of card issues; the fields are its columns.
struct TIssueCardRecord {
  LocalText RegisterId;
  LocalText CardNo;
  LocalText RoomNo;  // the room key
  int32_t CardType = 0;
  TDateTime LastCheckInTime;  // the start time written on the card
  TDateTime CheckInTime;
  TDateTime CheckOutTime;
  bool IsCopy = false;
  LocalText GuestName;
  TDateTime OpratingTime;  // when the row was made
};

class TDoorlockRecordManager {
 public:
  virtual ~TDoorlockRecordManager() = default;

  // Connects, once, at start-up. A failure is one log line; start-up goes on
  // and later operations fail and log in their turn (or, where the store can,
  // connect then).
  virtual void Open() = 0;

  // The stored start time of the room (its first row), or zero when the room
  // has no row, its value is empty, or the query fails.
  virtual TDateTime GetLastCheckInTime(const std::string& RoomNo) = 0;
  // Stores the room's start time, inserting the row (as InsertRoom) when the
  // update affected no row; no insert after a failed update.
  virtual void UpdateRoom(const std::string& RoomNo, TDateTime LastCheckInTime) = 0;
  // Adds a room row and logs "新建房间" + RoomNo (not after a failure).
  virtual void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) = 0;

  // What GetOrInsertRoom found or did.
  struct RoomStart {
    TDateTime LastCheckInTime;  // the room's start time in effect
    bool Inserted = false;      // this call added the room's row
  };
  // The start time for a copy card: GetLastCheckInTime and, when that gives
  // zero, InsertRoom(RoomNo, LastCheckInTime), as one step that no other
  // room operation of any desk on the same database can come between. So
  // callers racing for a room that has no row leave one row, added by the
  // first, and all get its time. Gives the stored time, or LastCheckInTime
  // when none was found (also when the look-up or the insert failed, each
  // failure logged as by those operations); Inserted only when the row was
  // added (and "新建房间" + RoomNo logged). A room whose stored time is
  // empty counts as having none: each call adds a row, as InsertRoom after
  // GetLastCheckInTime did.
  virtual RoomStart GetOrInsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) = 0;
  // Appends one journal row.
  virtual void AddIssueCardRecord(const TIssueCardRecord& record) = 0;

  // For monitoring, called now and then on a thread of its own: whether the
  // store answers a cheap statement now, within a few seconds, making the
  // connection again when it was lost (so that the next operation finds it
  // made). Never waits behind an operation under way: gives nullopt then,
  // as that operation tells how the store is. nullopt too for a store that
  // needs no probing (a local file). Writes no log line for a store that
  // stays unreachable.
  virtual std::optional<bool> Probe() { return std::nullopt; }

 protected:
  TDoorlockRecordManager() = default;
  TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
  TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;
};

}  // namespace kq
