// The door-lock record store shared by several desks: the tables T_Room and
// T_IssueCardRecord in a PostgreSQL database, reached through libpq with a
// connection URI (--store postgresql://user@host:port/dbname). The password,
// if the server asks for one, comes from the password file (PGPASSFILE or
// ~/.pgpass), never from the URI or a log line.
//
// The tables are created when absent, with the columns of the SQLite store;
// date-times are "timestamp without time zone" holding the local date and
// time. Texts arrive as 8-bit local (GBK) text and are stored as UTF-8. Every
// value is bound as a parameter. Each operation is one short transaction;
// UpdateRoom, InsertRoom and GetOrInsertRoom hold a transaction-scoped
// advisory lock on the room key, so that desks adding one room at the same
// moment leave one row for it (the tables need no key for this).
//
// Failures are as in the SQLite store: PostgreSQL's message (or libpq's) as
// one log line, and the operation returns as if it had done its work; no
// call throws. A lost connection (server restarted, network cut) fails the
// operation under way and logs "门锁记录库连接中断: " + URI; the next
// operation connects again and logs "门锁记录库重新连接成功: " + URI. A
// connection that the server has already closed is noticed before an
// operation starts, which then runs on a new connection. While the database
// cannot be reached every operation tries to connect and logs why it
// failed; an attempt waits at most kConnectTimeoutSeconds, and after one
// that ran out of time (a host that does not answer) the operations of the
// next kRetryPauseSeconds fail at once with "门锁记录库未打开: " + URI, so
// that a door-lock request, which makes up to three operations, waits for
// the database once at most. A room lock is waited for
// at most 10 s, and TCP keepalives notice a vanished server within about
// half a minute. URIs in log lines never show a password.
//
// Every answer of the server is waited for at most as long as the
// keepalives take to give up a silent server: keepalives_idle +
// keepalives_interval * keepalives_count seconds (25 s unless the URI
// changes them), whether the network went silent or the server did while
// the network still answers. A statement unanswered by then fails the
// operation with the line "门锁记录库" + seconds + "秒内没有应答", then
// "门锁记录库连接中断: " + URI, and the connection is closed: the server
// rolls back what was not committed once it sees the close (or its idle
// transaction runs out of time); a commit it had already made stays, once,
// as nothing is ever sent again. As after a connection attempt that ran out
// of time, the operations of the next kRetryPauseSeconds fail at once, so
// that a door-lock request waits for a silent server once at most.
//
// Thread-safety: every operation may be called from any thread; operations
// run one at a time on the one connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/Mutex.h"
#include "doorlock/DoorlockRecordManager.h"
#include "text/DateTime.h"

struct pg_conn;
struct pg_result;

namespace kq {

class TLogFile;
class TServerEvents;

class TPostgresRecordStore : public TDoorlockRecordManager {
 public:
  static constexpr int kConnectTimeoutSeconds = 5;
  static constexpr int kRetryPauseSeconds = 10;
  // The TCP keepalives asked for; a URI may change them.
  static constexpr int kKeepalivesIdleSeconds = 10;
  static constexpr int kKeepalivesIntervalSeconds = 5;
  static constexpr int kKeepalivesCount = 3;
  // The longest wait for the answer to a probe (Probe).
  static constexpr int kProbeWaitSeconds = 3;

  // Connects to `uri` as Open does and disconnects at once, touching no
  // table: empty when that works, otherwise libpq's message in one line
  // (UTF-8). Blocks up to the connect timeout.
  static std::string ConnectionProblem(const std::string& uri);

  // Remembers the URI and the log (may be null); connects to nothing.
  // `events` (may be null) is told of each operation's and probe's outcome
  // (PartOperation kStore) and of each new connection after a loss
  // (StoreReconnected).
  TPostgresRecordStore(const std::string& uri, std::shared_ptr<TLogFile> log,
                       std::shared_ptr<TServerEvents> events = nullptr);
  ~TPostgresRecordStore() override;  // closes the connection

  // Connects and creates the tables when absent (one log line
  // "新建门锁记录表: " + the tables' names + ": " + URI when it created any).
  // A failure is one log line (libpq's message, ": ", the URI); later
  // operations try again, and the first to connect logs
  // "门锁记录库重新连接成功: " + URI.
  void Open() override;

  // A value that is NULL gives zero.
  TDateTime GetLastCheckInTime(const std::string& RoomNo) override;
  void UpdateRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override;
  void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override;
  // The look-up and the insert run in one transaction holding the room's
  // advisory lock (the one UpdateRoom and InsertRoom take). When the
  // look-up fails, the transaction is tried once more (on a new connection
  // when the one there was is lost); when that fails too, the given time is
  // given back, not inserted.
  RoomStart GetOrInsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override;
  void AddIssueCardRecord(const TIssueCardRecord& record) override;
  // "SELECT 1" on the connection; with none, a connection attempt made
  // outside the lock (so operations do not wait for it), kept when it
  // succeeds (logged and told as a new connection after a loss).
  std::optional<bool> Probe() override;

  const std::string Uri;  // without a password

 private:
  class Transaction;

  // How an operation's statements run: one statement on its own, or several
  // in one transaction.
  enum class Statements { kOne, kTransaction };

  // The skeleton of every operation: holds the lock across `work`, logs the
  // text of an exception that escapes it and swallows any other. Never
  // throws.
  template <typename Work>
  void Locked(Work&& work) EXCLUDES(mutex_);
  // Runs `work(transaction)` on the connection (Connection: made when there
  // is none; nothing runs when none can be made), which gives whether to
  // keep what it did. With kTransaction the statements run between BEGIN
  // and COMMIT, the commit only when `work` gave true (else rolled back).
  // A failed statement or commit goes to Failed. True when `work` gave true
  // and everything succeeded.
  template <typename Work>
  bool Execute(Statements statements, Work&& work) REQUIRES(mutex_);

  // The connection, made when there is none, or when the server has closed
  // the one there was; null (after logging why) when none can be made.
  pg_conn* Connection() REQUIRES(mutex_);
  // Connects, creates the tables when absent; logs and gives false on failure.
  bool Connect() REQUIRES(mutex_);
  // Takes `conn`, connected, as the connection: says so when the one
  // before was lost, creates the tables when absent.
  bool Adopt(pg_conn* conn) REQUIRES(mutex_);
  // Tells the events of a failed operation; the problem is one line.
  void Fail(const std::string& problem) REQUIRES(mutex_);
  // After a failed statement: when the connection is gone, or the server did
  // not answer in time, logs the loss and drops it, so that the next
  // operation connects again (after kRetryPauseSeconds when it timed out).
  void CheckConnection(const Transaction& transaction) REQUIRES(mutex_);
  // After a failed statement: rolls back, logs the message, CheckConnection.
  void Failed(Transaction& transaction) REQUIRES(mutex_);
  void Drop() REQUIRES(mutex_);
  // The look-up of GetLastCheckInTime within `transaction`: the stored time,
  // zero for none (an invalid value logged); nullopt when the statement
  // failed (the transaction then holds the message).
  std::optional<TDateTime> ReadRoomTime(Transaction& transaction, const std::string& RoomNo)
      REQUIRES(mutex_);
  // The work of InsertRoom; false (logged) on failure.
  bool InsertRoomLocked(const std::string& RoomNo, TDateTime LastCheckInTime) REQUIRES(mutex_);
  void LogNewRoom(const std::string& RoomNo);  // "新建房间" + RoomNo
  void Log(const std::string& local_text);     // nothing when there is no log

  const std::string uri_;  // as given, for libpq
  const std::shared_ptr<TLogFile> log_;
  const std::shared_ptr<TServerEvents> events_;  // may be null
  Mutex mutex_;                                  // held across each operation
  // What failed in the operation under way; empty: nothing (yet).
  std::string failure_ GUARDED_BY(mutex_);
  pg_conn* conn_ GUARDED_BY(mutex_) = nullptr;  // null while not connected
  // How long an answer is waited for on conn_ (set when it connects).
  std::chrono::milliseconds answer_wait_ GUARDED_BY(mutex_){
      std::chrono::seconds(kKeepalivesIdleSeconds + kKeepalivesIntervalSeconds * kKeepalivesCount)};
  // The connection was lost or could not be made: the next successful
  // connection says so in the log.
  bool lost_ GUARDED_BY(mutex_) = false;
  // No connection is tried before then (after an attempt that timed out).
  std::chrono::steady_clock::time_point retry_after_ GUARDED_BY(mutex_);
};

}  // namespace kq
