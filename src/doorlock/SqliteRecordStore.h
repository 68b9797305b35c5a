// The door-lock record store of one desk: Client.db, an SQLite file in the
// data directory (or the file that --store sqlite:PATH names), with two
// tables. T_Room remembers per room key the start time written on its last
// new card (reused for copy cards); T_IssueCardRecord is the journal of card
// issues.
//
// Date-times are stored as text "yyyy-mm-dd hh:nn:ss" (local time), so they
// read back as the same date and time and show readably in any SQLite client.
// Texts arrive as 8-bit local (GBK) text and are stored as UTF-8.
//
// No operation reports failure to its caller: every failure (file that cannot
// be created or is not a database, missing table or column, locked file,
// full disk) writes the engine's message as one line of the operation log
// and the operation returns as if it had done its work. No call throws.
// A file put in place of the open one (a backup restored), or its removal, is
// noticed before the next operation: the connection is opened again on the
// path (creating the file when none is there), with one log line saying so.
//
// Thread-safety: every public operation may be called from any thread;
// statements run one at a time on the one connection (request threads and
// the test dialog never overlap). A file locked by another program is waited
// for up to kBusyTimeoutMs before a statement fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Mutex.h"
#include "doorlock/DoorlockRecordManager.h"
#include "text/DateTime.h"

struct sqlite3;

namespace kq {

class TLogFile;
class TServerEvents;

class TSqliteRecordStore : public TDoorlockRecordManager {
 public:
  static constexpr int kBusyTimeoutMs = 3000;

  // A database file given by its full path.
  struct File {
    std::string path;
  };

  // Remembers the database path (`dir` + "Client.db"; a '/' is put between
  // them when `dir` does not end in one) and the log (may be null); opens
  // nothing. `events` (may be null) is told of each operation's outcome
  // (PartOperation kStore: failed when a statement failed or the database
  // is not open).
  TSqliteRecordStore(const std::string& dir, std::shared_ptr<TLogFile> log,
                     std::shared_ptr<TServerEvents> events = nullptr);
  // The same with the database file `file.path`.
  TSqliteRecordStore(const File& file, std::shared_ptr<TLogFile> log,
                     std::shared_ptr<TServerEvents> events = nullptr);
  ~TSqliteRecordStore() override;  // closes the connection

  // Opens the connection, once, at start-up (a second call does nothing).
  // When the file does not exist it is created with both tables and one log
  // line says so; if the tables cannot be made, the empty file is removed
  // again. An existing file is used as it is: nothing is altered or
  // recreated; a file that is not a database is reported in the log now and
  // the connection is kept. An open failure is one log line (the engine's
  // message and the path); the store then stays closed and every later
  // operation logs "门锁记录库未打开: " + path.
  void Open() override;

  // The stored start time of the room (its first row), or zero when the room
  // has no row, its value is empty (NULL or ''), or the query fails. A value
  // that is not a date-time ("yyyy-mm-dd" with an optional time of day) is
  // logged and gives zero.
  TDateTime GetLastCheckInTime(const std::string& RoomNo) override;
  void UpdateRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override;
  void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override;
  // The look-up and the insert run in one write transaction (BEGIN
  // IMMEDIATE), so that neither this process's callers nor other processes
  // using the same file come between them; UpdateRoom runs its update and
  // insert the same way.
  RoomStart GetOrInsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override;
  void AddIssueCardRecord(const TIssueCardRecord& record) override;

  const std::string DatabasePath;

 private:
  // The skeleton of every operation: holds the lock across `work`, logs the
  // text of an exception that escapes it and swallows any other. Never
  // throws.
  template <typename Work>
  void Locked(Work&& work) EXCLUDES(mutex_);
  // Locked, for an operation on the open database: when the store is closed
  // `work` does not run and LogClosed is written `closed_lines` times (once
  // per step the operation stands for).
  template <typename Work>
  void Run(int closed_lines, Work&& work) EXCLUDES(mutex_);
  // Runs `work` (which gives whether to keep what it did) in a write
  // transaction (BEGIN IMMEDIATE; see RoomTransaction in the .cpp): committed
  // when `work` gives true, rolled back otherwise. True when `work` gave true
  // and the commit succeeded; a failed commit is logged.
  template <typename Work>
  bool InTransaction(Work&& work) REQUIRES(mutex_);

  // The look-up of GetLastCheckInTime; failures logged.
  TDateTime ReadRoomTime(const std::string& RoomNo) REQUIRES(mutex_);
  // The insert of InsertRoom; false, logged, on failure. Logs no new room.
  bool AddRoomRow(const std::string& RoomNo, TDateTime LastCheckInTime) REQUIRES(mutex_);
  // Open's work: Connect, then remembers which file the connection reaches.
  void OpenFile() REQUIRES(mutex_);
  // Opens the connection on the path, creating the file with its tables
  // when there is none; failures logged, db_ then stays null.
  void Connect() REQUIRES(mutex_);
  // Before an operation on the open connection: opens the path again when
  // the file there is no longer the one opened.
  void ReopenIfReplaced() REQUIRES(mutex_);
  void LogNewRoom(const std::string& RoomNo);  // "新建房间" + RoomNo
  void LogClosed() REQUIRES(mutex_);
  void Log(const std::string& local_text);  // nothing when there is no log
  // Log, and the operation under way counts as failed.
  void Fail(const std::string& local_text) REQUIRES(mutex_);

  const std::shared_ptr<TLogFile> log_;
  const std::shared_ptr<TServerEvents> events_;  // may be null
  Mutex mutex_;  // held across each statement, so that statements never overlap
  bool failed_ GUARDED_BY(mutex_) = false;         // the operation under way failed
  sqlite3* db_ GUARDED_BY(mutex_) = nullptr;       // null while closed
  uint64_t opened_device_ GUARDED_BY(mutex_) = 0;  // the file db_ reaches
  uint64_t opened_id_ GUARDED_BY(mutex_) = 0;
};

}  // namespace kq
