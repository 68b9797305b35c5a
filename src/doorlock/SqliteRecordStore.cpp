#include "doorlock/SqliteRecordStore.h"

#include <sqlite3.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "events/ServerEvents.h"
#include "log/LogFile.h"
#include "platform/Files.h"
#include "text/LocalText.h"
#include "text/TextConversion.h"
#include "text/Utf8Text.h"

namespace kq {

namespace {

// A new file gets both tables in one transaction. No key on RoomNo: a room
// whose stored time is empty gets a second row when a copy card is issued.
constexpr char kCreateTables[] =
    "BEGIN;"
    "CREATE TABLE T_Room(RoomNo TEXT, LastCheckInTime TEXT);"
    "CREATE TABLE T_IssueCardRecord(RegisterId TEXT, CardNo TEXT, RoomNo TEXT, CardType INTEGER,"
    " LastCheckInTime TEXT, CheckInTime TEXT, CheckOutTime TEXT, IsCopy BOOLEAN, GuestName TEXT,"
    " OpratingTime TEXT);"
    "COMMIT;";

// Reads the schema, which fails at once on a file that is not a database.
constexpr char kProbe[] = "select count(*) from sqlite_master";

constexpr char kSelectRoom[] = "select LastCheckInTime from T_Room where RoomNo=:RoomNo";
constexpr char kUpdateRoom[] =
    "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo";
constexpr char kInsertRoom[] =
    "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)";
constexpr char kInsertIssueCardRecord[] =
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
    "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)"
    " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
    ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)";

std::string DatabasePathIn(const std::string& dir) {
  if (dir.empty() || dir.back() == '/') return dir + "Client.db";
  return dir + "/Client.db";
}

// The engine's message for the last failure on `db` (null: out of memory).
std::string EngineMessage(sqlite3* db) {
  const char* message = sqlite3_errmsg(db);
  return message != nullptr ? message : "";
}

// Reads a stored date-time: "yyyy-mm-dd", optionally followed by a blank or
// 'T' and "hh:nn", "hh:nn:ss" or "hh:nn:ss.fff" (what this store writes and
// what SQLite's own date functions read and write). Fractions of a second
// are dropped. Nothing else is accepted, and the date and time must exist.
std::optional<TDateTime> ParseStoredDateTime(std::string_view text) {
  size_t pos = 0;
  const auto take_digits = [&](size_t count, int& value) {
    if (text.size() - pos < count) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
  };
  const auto take = [&](char c) {
    if (pos == text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  };
  TCivilTime civil;
  civil.hour = civil.minute = civil.second = 0;
  if (!take_digits(4, civil.year) || !take('-') || !take_digits(2, civil.month) || !take('-') ||
      !take_digits(2, civil.day)) {
    return std::nullopt;
  }
  if (pos < text.size()) {
    if (!take(' ') && !take('T')) return std::nullopt;
    if (!take_digits(2, civil.hour) || !take(':') || !take_digits(2, civil.minute)) {
      return std::nullopt;
    }
    if (take(':')) {
      if (!take_digits(2, civil.second)) return std::nullopt;
      if (take('.')) {
        const size_t fraction = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        if (pos == fraction) return std::nullopt;
      }
    }
    if (pos != text.size()) return std::nullopt;
  }
  if (!IsValidCivil(civil)) return std::nullopt;
  return TDateTime::FromCivil(civil);
}

// One statement on the connection, finalized on destruction. Parameters are
// bound by name; the first failure (prepare, bind or step) stops the rest
// and keeps the engine's message.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) Fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Local text, stored as UTF-8 so that other SQLite clients read it.
  void BindText(const char* name, LocalView local) {
    const Utf8Text utf8 = Utf8FromLocal(local);
    if (const int index = Index(name)) {
      Check(sqlite3_bind_text64(stmt_, index, utf8.bytes().data(), utf8.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8));
    }
  }
  void BindInteger(const char* name, int64_t value) {
    if (const int index = Index(name)) Check(sqlite3_bind_int64(stmt_, index, value));
  }
  // Stored as the text "yyyy-mm-dd hh:nn:ss": the same local date and time
  // when read back, and readable in any SQLite client.
  void BindDateTime(const char* name, TDateTime value) {
    BindText(name, LocalView(FormatDateTime(value)));  // ASCII: the same in either encoding
  }

  // Runs the statement to its next row: true when there is one.
  bool Step() {
    if (failed_) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail();
    return false;
  }

  sqlite3_stmt* handle() const { return stmt_; }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  int Index(const char* name) {
    if (failed_) return 0;
    const int index = sqlite3_bind_parameter_index(stmt_, name);
    if (index == 0) {
      failed_ = true;
      error_ = std::string("no parameter ") + name + " in statement";
    }
    return index;
  }
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail();
  }
  void Fail() {
    failed_ = true;
    error_ = EngineMessage(db_);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool failed_ = false;
  std::string error_;
};

// A write transaction around the room statements of one operation, so that
// no other connection to the file (another desk's process) writes between
// its look-up and its insert; the store's mutex does the same for this
// connection's callers. BEGIN IMMEDIATE takes the file's write lock at once,
// waiting for another writer as any statement does. When the transaction
// cannot be begun, the statements run on their own as they did before and
// report the failure themselves (a locked or broken file fails them too).
class RoomTransaction {
 public:
  explicit RoomTransaction(sqlite3* db) : db_(db) {
    Statement begin(db_, "BEGIN IMMEDIATE");
    begin.Step();
    open_ = !begin.failed();
  }
  // Rolls back what was not committed.
  ~RoomTransaction() {
    if (open_ && sqlite3_get_autocommit(db_) == 0) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  RoomTransaction(const RoomTransaction&) = delete;
  RoomTransaction& operator=(const RoomTransaction&) = delete;

  // Commits; false, with the engine's message in `*error`, when the commit
  // failed and the transaction's changes are gone. True without a
  // transaction, or when the engine already ended it after a failed
  // statement.
  bool Commit(std::string* error) {
    if (!open_ || sqlite3_get_autocommit(db_) != 0) return true;
    Statement commit(db_, "COMMIT");
    commit.Step();
    if (!commit.failed()) return true;
    *error = commit.error();
    return false;
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

}  // namespace

TSqliteRecordStore::TSqliteRecordStore(const std::string& dir, std::shared_ptr<TLogFile> log,
                                       std::shared_ptr<TServerEvents> events)
    : DatabasePath(DatabasePathIn(dir)), log_(std::move(log)), events_(std::move(events)) {}

TSqliteRecordStore::TSqliteRecordStore(const File& file, std::shared_ptr<TLogFile> log,
                                       std::shared_ptr<TServerEvents> events)
    : DatabasePath(file.path), log_(std::move(log)), events_(std::move(events)) {}

TSqliteRecordStore::~TSqliteRecordStore() {
  // Nobody else can hold the object now: no lock needed.
  sqlite3_close_v2(db_);
}

template <typename Work>
void TSqliteRecordStore::Locked(Work&& work) {
  bool failed = true;
  try {
    MutexLock lock(&mutex_);
    failed_ = false;
    work();
    failed = failed_;
  } catch (const std::exception& e) {
    Log(Utf8ToLogLine(e.what()));
  } catch (...) {
  }
  if (events_) {
    events_->PartOperation(ServerPart::kStore, !failed,
                           failed ? "a statement of the SQLite record store failed" : "");
  }
}

template <typename Work>
void TSqliteRecordStore::Run(int closed_lines, Work&& work) {
  Locked([&]() REQUIRES(mutex_) {
    if (db_ != nullptr) ReopenIfReplaced();
    if (db_ == nullptr) {
      for (int i = 0; i < closed_lines; ++i) LogClosed();
      return;
    }
    work();
  });
}

template <typename Work>
bool TSqliteRecordStore::InTransaction(Work&& work) {
  RoomTransaction transaction(db_);
  if (!work()) return false;  // the transaction's end rolls back
  std::string error;
  if (!transaction.Commit(&error)) {
    Fail(error);
    return false;
  }
  return true;
}

void TSqliteRecordStore::Open() {
  Locked([&]() REQUIRES(mutex_) {
    if (db_ == nullptr) OpenFile();
  });
}

void TSqliteRecordStore::ReopenIfReplaced() {
  platform::FileStatus now;
  if (platform::StatusOf(DatabasePath, &now)) {
    if (now.device == opened_device_ && now.id == opened_id_) return;
  } else if (errno != ENOENT) {
    return;  // cannot tell: the connection stays
  }
  // Another file under the path (a backup put back), or none: the connection
  // still reaches the old file, which the engine then refuses to write.
  sqlite3_close_v2(db_);
  db_ = nullptr;
  Log(Utf8ToLocal("门锁记录库文件已被替换或删除，重新打开: ") + DatabasePath);
  OpenFile();
}

void TSqliteRecordStore::OpenFile() {
  Connect();
  // The file the connection reaches, so that a file put in its place is seen.
  platform::FileStatus opened;
  if (db_ != nullptr && platform::StatusOf(DatabasePath, &opened)) {
    opened_device_ = opened.device;
    opened_id_ = opened.id;
  }
}

void TSqliteRecordStore::Connect() {
  platform::FileStatus info;
  const bool exists = platform::StatusOf(DatabasePath, &info) || errno != ENOENT;
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
  if (sqlite3_open_v2(DatabasePath.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    Fail(EngineMessage(db) + ": " + DatabasePath);
    sqlite3_close_v2(db);
    return;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);

  if (!exists) {
    if (sqlite3_exec(db, kCreateTables, nullptr, nullptr, nullptr) != SQLITE_OK) {
      Fail(EngineMessage(db) + ": " + DatabasePath);
      if (sqlite3_get_autocommit(db) == 0) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      sqlite3_close_v2(db);
      // The file was created just now and holds nothing: remove it, so that
      // the next start creates it again instead of using a file without
      // tables.
      if (platform::StatusOf(DatabasePath, &info) && info.size == 0) {
        platform::RemoveFile(DatabasePath);
      }
      return;
    }
    db_ = db;
    Log(Utf8ToLocal("新建门锁记录库: ") + DatabasePath);
    return;
  }

  db_ = db;
  // A file that is not a database is reported now; the connection stays and
  // later statements report their own failures.
  Statement probe(db_, kProbe);
  probe.Step();
  if (probe.failed()) Fail(probe.error());
}

TDateTime TSqliteRecordStore::GetLastCheckInTime(const std::string& RoomNo) {
  TDateTime time;
  Run(1, [&]() REQUIRES(mutex_) { time = ReadRoomTime(RoomNo); });
  return time;
}

void TSqliteRecordStore::UpdateRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
  Run(1, [&]() REQUIRES(mutex_) {
    bool inserted = false;
    const bool committed = InTransaction([&]() REQUIRES(mutex_) {
      Statement update(db_, kUpdateRoom);
      update.BindDateTime(":LastCheckInTime", LastCheckInTime);
      update.BindText(":RoomNo", LocalView(RoomNo));
      update.Step();
      if (update.failed()) {
        Fail(update.error());
        return false;  // no insert after a failed update
      }
      if (sqlite3_changes(db_) == 0) inserted = AddRoomRow(RoomNo, LastCheckInTime);
      return true;
    });
    if (committed && inserted) LogNewRoom(RoomNo);
  });
}

void TSqliteRecordStore::InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
  Run(1, [&]() REQUIRES(mutex_) {
    if (AddRoomRow(RoomNo, LastCheckInTime)) LogNewRoom(RoomNo);
  });
}

TDoorlockRecordManager::RoomStart TSqliteRecordStore::GetOrInsertRoom(const std::string& RoomNo,
                                                                      TDateTime LastCheckInTime) {
  RoomStart start{LastCheckInTime, false};
  // Closed: logged twice, as the look-up and the insert each report it.
  Run(2, [&]() REQUIRES(mutex_) {
    bool inserted = false;
    const bool committed = InTransaction([&]() REQUIRES(mutex_) {
      const TDateTime stored = ReadRoomTime(RoomNo);
      if (!stored.IsZero()) {
        start.LastCheckInTime = stored;
        return false;  // nothing written
      }
      inserted = AddRoomRow(RoomNo, LastCheckInTime);
      return true;
    });
    if (committed && inserted) {
      start.Inserted = true;
      LogNewRoom(RoomNo);
    }
  });
  return start;
}

TDateTime TSqliteRecordStore::ReadRoomTime(const std::string& RoomNo) {
  Statement select(db_, kSelectRoom);
  select.BindText(":RoomNo", LocalView(RoomNo));
  if (!select.Step()) {
    if (select.failed()) Fail(select.error());
    return TDateTime();  // no row
  }
  const unsigned char* value = sqlite3_column_text(select.handle(), 0);
  if (value == nullptr || *value == '\0') return TDateTime();  // NULL or ''
  const std::string stored(reinterpret_cast<const char*>(value));
  if (const std::optional<TDateTime> time = ParseStoredDateTime(stored)) return *time;
  // Quoted in one line of the GBK log: UTF-8 as this store writes it, or,
  // when it is not UTF-8, as the GBK an older client may have left (bytes
  // that are not GBK become "?").
  const LocalText shown =
      Utf8ToLocal(stored).empty() ? QuotedLocal(stored) : LocalLineFromUtf8(stored);
  Log(Utf8ToLocal("门锁记录库中房间") + RoomNo + Utf8ToLocal("的开始时间无效: '") + shown.bytes() +
      "'");
  return TDateTime();
}

bool TSqliteRecordStore::AddRoomRow(const std::string& RoomNo, TDateTime LastCheckInTime) {
  Statement insert(db_, kInsertRoom);
  insert.BindText(":RoomNo", LocalView(RoomNo));
  insert.BindDateTime(":LastCheckInTime", LastCheckInTime);
  insert.Step();
  if (insert.failed()) {
    Fail(insert.error());
    return false;
  }
  return true;
}

void TSqliteRecordStore::LogNewRoom(const std::string& RoomNo) {
  Log(Utf8ToLocal("新建房间") + RoomNo);
}

void TSqliteRecordStore::AddIssueCardRecord(const TIssueCardRecord& record) {
  Run(1, [&]() REQUIRES(mutex_) {
    Statement insert(db_, kInsertIssueCardRecord);
    insert.BindText(":RegisterId", record.RegisterId);
    insert.BindText(":CardNo", record.CardNo);
    insert.BindText(":RoomNo", record.RoomNo);
    insert.BindInteger(":CardType", record.CardType);
    insert.BindDateTime(":LastCheckInTime", record.LastCheckInTime);
    insert.BindDateTime(":CheckInTime", record.CheckInTime);
    insert.BindDateTime(":CheckOutTime", record.CheckOutTime);
    insert.BindInteger(":IsCopy", record.IsCopy ? 1 : 0);
    insert.BindText(":GuestName", record.GuestName);
    insert.BindDateTime(":OpratingTime", record.OpratingTime);
    insert.Step();
    if (insert.failed()) Fail(insert.error());
  });
}

void TSqliteRecordStore::LogClosed() { Fail(Utf8ToLocal("门锁记录库未打开: ") + DatabasePath); }

void TSqliteRecordStore::Fail(const std::string& local_text) {
  failed_ = true;
  Log(local_text);
}

void TSqliteRecordStore::Log(const std::string& local_text) {
  if (log_ == nullptr) return;
  try {
    log_->WriteLog(LocalText(local_text));
  } catch (...) {
    // The log drops what it cannot write; so does the store.
  }
}

}  // namespace kq
