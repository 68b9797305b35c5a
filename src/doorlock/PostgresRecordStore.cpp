#include "doorlock/PostgresRecordStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "doorlock/RecordStoreChoice.h"
#include "events/ServerEvents.h"
#include "log/LogFile.h"
#include "platform/SocketWait.h"
#include "text/TextConversion.h"
#include "text/Utf8Text.h"

namespace kq {

namespace {

// Transaction-scoped advisory locks (two-key form, first key ours): one per
// room key for UpdateRoom and InsertRoom, one for creating the tables.
constexpr char kLockRoom[] = "select pg_advisory_xact_lock(19281, hashtext($1))";
constexpr char kLockTables[] = "select pg_advisory_xact_lock(19282, 0)";

// Identifiers are left unquoted: PostgreSQL keeps them in lower case, and
// any client may write them in any case.
constexpr char kMissingTables[] =
    "select to_regclass('t_room') is null, to_regclass('t_issuecardrecord') is null";
// No key on RoomNo: a room whose stored time is empty gets a second row when
// a copy card is issued, as in the SQLite store.
constexpr char kCreateRoom[] =
    "create table T_Room(RoomNo text, LastCheckInTime timestamp without time zone)";
constexpr char kCreateIssueCardRecord[] =
    "create table T_IssueCardRecord(RegisterId text, CardNo text, RoomNo text,"
    " CardType integer, LastCheckInTime timestamp without time zone,"
    " CheckInTime timestamp without time zone, CheckOutTime timestamp without time zone,"
    " IsCopy boolean, GuestName text, OpratingTime timestamp without time zone)";

// Read back in a fixed form, whatever the server's DateStyle.
constexpr char kSelectRoom[] =
    "select to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS') from T_Room where RoomNo=$1";
constexpr char kUpdateRoom[] = "update T_Room set LastCheckInTime=$1 where RoomNo=$2";
constexpr char kInsertRoom[] = "insert into T_Room(RoomNo, LastCheckInTime) Values($1, $2)";
constexpr char kInsertIssueCardRecord[] =
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
    "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)"
    " Values($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// A libpq or server message as one line of the log (GBK, no line breaks).
std::string MessageLine(const char* utf8) {
  std::string_view text = utf8 != nullptr ? utf8 : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return Utf8ToLogLine(text);
}

// "yyyy-mm-dd hh:nn:ss" as to_char writes it; nullopt for anything else
// (a year past 9999, a date before year 1).
std::optional<TDateTime> ParseTimestamp(std::string_view text) {
  if (text.size() != 19) return std::nullopt;
  int values[6] = {};
  const size_t starts[6] = {0, 5, 8, 11, 14, 17};
  const size_t lengths[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    for (size_t j = 0; j < lengths[i]; ++j) {
      const char c = text[starts[i] + j];
      if (c < '0' || c > '9') return std::nullopt;
      values[i] = values[i] * 10 + (c - '0');
    }
  }
  const TCivilTime civil{values[0], values[1], values[2], values[3], values[4], values[5]};
  if (!IsValidCivil(civil)) return std::nullopt;
  return TDateTime::FromCivil(civil);
}

// How long an answer is waited for on `conn`: as long as its keepalives take
// to give up a silent server (keepalives_idle + keepalives_interval *
// keepalives_count seconds, as the connection has them), at least 1 s.
std::chrono::milliseconds AnswerWait(PGconn* conn) {
  int idle = TPostgresRecordStore::kKeepalivesIdleSeconds;
  int interval = TPostgresRecordStore::kKeepalivesIntervalSeconds;
  int count = TPostgresRecordStore::kKeepalivesCount;
  const struct {
    const char* keyword;
    int* value;
  } wanted[] = {
      {"keepalives_idle", &idle}, {"keepalives_interval", &interval}, {"keepalives_count", &count}};
  PQconninfoOption* options = PQconninfo(conn);
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
       ++option) {
    if (option->val == nullptr) continue;
    for (const auto& w : wanted) {
      if (std::string_view(option->keyword) != w.keyword) continue;
      const std::string_view text = option->val;
      int value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      // libpq refuses what is not a number; a value past the hours is the
      // kernel's business, not the wait's.
      if (error == std::errc() && end == text.data() + text.size() && value >= 0 && value <= 3600) {
        *w.value = value;
      }
    }
  }
  PQconninfoFree(options);
  return std::chrono::seconds(std::max(1, idle + interval * count));
}

}  // namespace

// Statements on one connection, every value a text parameter, each answer
// waited for at most `answer_wait` (the connection is non-blocking). The
// first failure keeps PostgreSQL's message, or the store's own line when no
// answer came in time, and stops the rest. A transaction begun and not
// committed is rolled back on destruction, unless the server stopped
// answering (the connection is then given up, which rolls it back).
class TPostgresRecordStore::Transaction {
 public:
  Transaction(PGconn* conn, std::chrono::milliseconds answer_wait)
      : conn_(conn), answer_wait_(answer_wait) {}
  ~Transaction() { Rollback(); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Begin() {
    Exec("BEGIN", {});
    open_ = !failed_;
  }
  void Commit() {
    if (failed_) return;
    open_ = false;
    Exec("COMMIT", {});
  }
  void Rollback() {
    if (!open_) return;
    open_ = false;
    if (!timed_out_) Run("ROLLBACK", {});
  }

  // Runs `sql` with `params` ($1, $2, ... in order; nullopt is NULL). Gives
  // the result, or null after this or an earlier failure.
  Result Exec(const char* sql, std::initializer_list<std::optional<std::string>> params) {
    if (failed_) return Result(nullptr, &PQclear);
    std::vector<const char*> values;
    for (const std::optional<std::string>& param : params) {
      values.push_back(param ? param->c_str() : nullptr);
    }
    Result result = Run(sql, values);
    const ExecStatusType status =
        result != nullptr ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    failed_ = true;
    if (timed_out_) {
      error_ = Utf8ToLocal("门锁记录库") + std::to_string(answer_wait_.count() / 1000) +
               Utf8ToLocal("秒内没有应答");
      return Result(nullptr, &PQclear);
    }
    const char* primary =
        result != nullptr ? PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    error_ = MessageLine(primary != nullptr ? primary : PQerrorMessage(conn_));
    return Result(nullptr, &PQclear);
  }

  bool failed() const { return failed_; }
  // The server did not answer in time: the connection is to be given up.
  bool timed_out() const { return timed_out_; }
  const std::string& error() const { return error_; }

 private:
  // Sends one statement and gives its (last) result: null when it could not
  // be sent (the message is the connection's) or when no answer came in time.
  Result Run(const char* sql, const std::vector<const char*>& values) {
    Result last(nullptr, &PQclear);
    if (PQsendQueryParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                          nullptr, nullptr, 0) == 0) {
      return last;
    }
    const auto deadline = std::chrono::steady_clock::now() + answer_wait_;
    for (;;) {
      if (!AwaitResult(deadline)) {
        timed_out_ = true;
        return Result(nullptr, &PQclear);
      }
      PGresult* next = PQgetResult(conn_);
      if (next == nullptr) return last;
      last.reset(next);
    }
  }

  // Sends what is queued and reads until a result can be taken without
  // blocking (also when the connection failed: the result then says so).
  // False when `deadline` passed first.
  bool AwaitResult(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const int flushed = PQflush(conn_);  // 0: all sent; 1: more to send
      if (flushed < 0 || (flushed == 0 && !PQisBusy(conn_))) return true;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const int socket = PQsocket(conn_);
      if (socket < 0) return true;
      const int ready = platform::WaitForSocket(
          socket, platform::kSocketReadable | (flushed == 1 ? platform::kSocketWritable : 0u),
          left);
      if (ready > 0 && (ready & ~platform::kSocketWritable) != 0 && PQconsumeInput(conn_) == 0) {
        return true;
      }
    }
  }

  PGconn* conn_;
  const std::chrono::milliseconds answer_wait_;
  bool open_ = false;
  bool failed_ = false;
  bool timed_out_ = false;
  std::string error_;
};

TPostgresRecordStore::TPostgresRecordStore(const std::string& uri, std::shared_ptr<TLogFile> log,
                                           std::shared_ptr<TServerEvents> events)
    : Uri(UriWithoutPassword(uri)), uri_(uri), log_(std::move(log)), events_(std::move(events)) {}

TPostgresRecordStore::~TPostgresRecordStore() {
  // Nobody else can hold the object now: no lock needed.
  if (conn_ != nullptr) PQfinish(conn_);
}

template <typename Work>
void TPostgresRecordStore::Locked(Work&& work) {
  std::string failure = "the PostgreSQL record store operation failed";
  try {
    MutexLock lock(&mutex_);
    failure_.clear();
    work();
    failure = std::move(failure_);
  } catch (const std::exception& e) {
    Log(Utf8ToLogLine(e.what()));
  } catch (...) {
  }
  if (events_) events_->PartOperation(ServerPart::kStore, failure.empty(), failure);
}

void TPostgresRecordStore::Fail(const std::string& problem) {
  if (failure_.empty()) failure_ = problem;
}

template <typename Work>
bool TPostgresRecordStore::Execute(Statements statements, Work&& work) {
  PGconn* conn = Connection();
  if (conn == nullptr) return false;
  Transaction transaction(conn, answer_wait_);
  const bool in_transaction = statements == Statements::kTransaction;
  if (in_transaction) transaction.Begin();
  const bool keep = work(transaction);
  if (keep && in_transaction) transaction.Commit();
  if (transaction.failed()) {
    Failed(transaction);
    return false;
  }
  return keep;  // not kept: the transaction's end rolls back
}

void TPostgresRecordStore::Open() {
  Locked([&]() REQUIRES(mutex_) {
    if (conn_ == nullptr) Connect();
  });
}

namespace {

// Connects to `uri` with the store's connection settings (blocking).
// Keywords are applied in order, later ones overriding earlier ones: the URI
// may change the keepalives and the session's time limits, not the connect
// timeout or the client encoding. A dead peer is noticed within seconds
// (keepalives, unacknowledged data), and a room lock held by a desk that
// vanished mid-transaction, or waited for, lasts seconds too.
PGconn* ConnectTo(const std::string& uri) {
  using Store = TPostgresRecordStore;
  struct Setting {
    const char* keyword;
    std::string value;
  };
  const Setting settings[] = {
      {"keepalives", "1"},
      {"keepalives_idle", std::to_string(Store::kKeepalivesIdleSeconds)},
      {"keepalives_interval", std::to_string(Store::kKeepalivesIntervalSeconds)},
      {"keepalives_count", std::to_string(Store::kKeepalivesCount)},
      {"tcp_user_timeout", "10000"},
      {"options", "-c lock_timeout=10000 -c idle_in_transaction_session_timeout=10000"},
      {"dbname", uri},
      {"connect_timeout", std::to_string(Store::kConnectTimeoutSeconds)},
      {"client_encoding", "UTF8"},
      {"fallback_application_name", "kqinterface"},
  };
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const Setting& setting : settings) {
    keywords.push_back(setting.keyword);
    values.push_back(setting.value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  return PQconnectdbParams(keywords.data(), values.data(), 1);
}

}  // namespace

std::string TPostgresRecordStore::ConnectionProblem(const std::string& uri) {
  PGconn* conn = ConnectTo(uri);
  std::string problem;
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    problem = LocalToUtf8(MessageLine(conn != nullptr ? PQerrorMessage(conn) : "out of memory"));
  }
  if (conn != nullptr) PQfinish(conn);
  return problem;
}

bool TPostgresRecordStore::Connect() {
  const auto started = std::chrono::steady_clock::now();
  PGconn* conn = ConnectTo(uri_);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    const std::string message =
        MessageLine(conn != nullptr ? PQerrorMessage(conn) : "out of memory");
    Log(message + ": " + Uri);
    Fail("the PostgreSQL record store cannot be reached: " + LocalToUtf8(message));
    if (conn != nullptr) PQfinish(conn);
    lost_ = true;
    // A refusal comes at once and the next operation may try again; an
    // attempt that had to wait is not repeated for a while.
    const auto now = std::chrono::steady_clock::now();
    if (now - started >= std::chrono::seconds(1)) {
      retry_after_ = now + std::chrono::seconds(kRetryPauseSeconds);
    }
    return false;
  }
  return Adopt(conn);
}

bool TPostgresRecordStore::Adopt(PGconn* conn) {
  // Server notices (and the message of a server shutting down while the
  // connection is idle) are not for standard error.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  // Statements are sent and answered without blocking: every wait is bounded.
  PQsetnonblocking(conn, 1);
  answer_wait_ = AnswerWait(conn);
  conn_ = conn;
  if (lost_) {
    Log(Utf8ToLocal("门锁记录库重新连接成功: ") + Uri);
    lost_ = false;
    if (events_) events_->StoreReconnected();
  }

  // The tables, when absent, created by one desk at a time.
  Transaction transaction(conn_, answer_wait_);
  transaction.Begin();
  transaction.Exec(kLockTables, {});
  const Result missing = transaction.Exec(kMissingTables, {});
  std::string created;
  if (missing != nullptr && PQntuples(missing.get()) == 1) {
    if (PQgetvalue(missing.get(), 0, 0)[0] == 't') {
      transaction.Exec(kCreateRoom, {});
      created = "T_Room";
    }
    if (PQgetvalue(missing.get(), 0, 1)[0] == 't') {
      transaction.Exec(kCreateIssueCardRecord, {});
      created += std::string(created.empty() ? "" : ", ") + "T_IssueCardRecord";
    }
  }
  transaction.Commit();
  if (transaction.failed()) {
    // The connection stays; the operations report their own failures.
    Failed(transaction);
    return conn_ != nullptr;
  }
  if (!created.empty()) Log(Utf8ToLocal("新建门锁记录表: ") + created + ": " + Uri);
  return true;
}

PGconn* TPostgresRecordStore::Connection() {
  if (conn_ != nullptr) {
    // Reads what the server sent while the connection was idle: a server
    // that shut down has said so and closed it, which makes its status bad
    // once the end of the stream has been read.
    for (int reads = 0; reads < 8 && PQstatus(conn_) == CONNECTION_OK; ++reads) {
      if (platform::WaitForSocket(PQsocket(conn_), platform::kSocketReadable,
                                  std::chrono::milliseconds(0)) <= 0 ||
          PQconsumeInput(conn_) == 0) {
        break;
      }
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
      Log(Utf8ToLocal("门锁记录库连接中断: ") + Uri);
      Drop();
    }
  }
  if (conn_ != nullptr && PQtransactionStatus(conn_) != PQTRANS_IDLE) {
    // A transaction left open by a rollback that failed: end it first.
    Transaction end(conn_, answer_wait_);
    end.Exec("ROLLBACK", {});
    if (end.failed()) Failed(end);
  }
  if (conn_ == nullptr) {
    if (std::chrono::steady_clock::now() < retry_after_) {
      Log(Utf8ToLocal("门锁记录库未打开: ") + Uri);
      Fail("the PostgreSQL record store did not answer a moment ago; not tried again yet");
      return nullptr;
    }
    Connect();
  }
  return conn_;
}

void TPostgresRecordStore::CheckConnection(const Transaction& transaction) {
  if (conn_ == nullptr) return;
  if (!transaction.timed_out() && PQstatus(conn_) == CONNECTION_OK) return;
  Log(Utf8ToLocal("门锁记录库连接中断: ") + Uri);
  Drop();
  if (transaction.timed_out()) {
    // As after a connection attempt that ran out of time: the database is
    // waited for once, not by every operation right after.
    retry_after_ = std::chrono::steady_clock::now() + std::chrono::seconds(kRetryPauseSeconds);
  }
}

void TPostgresRecordStore::Failed(Transaction& transaction) {
  Fail(transaction.timed_out() ? "the PostgreSQL record store did not answer in time"
                               : "a statement of the PostgreSQL record store failed");
  transaction.Rollback();
  Log(transaction.error());
  CheckConnection(transaction);
}

void TPostgresRecordStore::Drop() {
  PQfinish(conn_);
  conn_ = nullptr;
  lost_ = true;
}

TDateTime TPostgresRecordStore::GetLastCheckInTime(const std::string& RoomNo) {
  TDateTime time;
  Locked([&]() REQUIRES(mutex_) {
    Execute(Statements::kOne, [&](Transaction& statement) REQUIRES(mutex_) {
      time = ReadRoomTime(statement, RoomNo).value_or(TDateTime());
      return true;
    });
  });
  return time;
}

std::optional<TDateTime> TPostgresRecordStore::ReadRoomTime(Transaction& transaction,
                                                            const std::string& RoomNo) {
  const Result rows = transaction.Exec(kSelectRoom, {LocalToUtf8(RoomNo)});
  if (transaction.failed()) return std::nullopt;
  if (PQntuples(rows.get()) == 0 || PQgetisnull(rows.get(), 0, 0)) return TDateTime();
  const std::string stored = PQgetvalue(rows.get(), 0, 0);
  if (const std::optional<TDateTime> time = ParseTimestamp(stored)) return *time;
  Log(Utf8ToLocal("门锁记录库中房间") + RoomNo + Utf8ToLocal("的开始时间无效: '") +
      Utf8ToLogLine(stored) + "'");
  return TDateTime();
}

void TPostgresRecordStore::UpdateRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
  Locked([&]() REQUIRES(mutex_) {
    bool inserted = false;
    const bool done = Execute(Statements::kTransaction, [&](Transaction& transaction) {
      const std::string room = LocalToUtf8(RoomNo);
      const std::string time = FormatDateTime(LastCheckInTime);
      // Held to the end of the transaction: another desk's update of this
      // room waits here, and then its update finds the row inserted below.
      transaction.Exec(kLockRoom, {room});
      const Result update = transaction.Exec(kUpdateRoom, {time, room});
      if (transaction.failed()) return false;  // no insert after a failed update
      if (std::string_view(PQcmdTuples(update.get())) == "0") {
        transaction.Exec(kInsertRoom, {room, time});
        inserted = true;
      }
      return true;
    });
    if (done && inserted) LogNewRoom(RoomNo);
  });
}

void TPostgresRecordStore::InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
  Locked([&]() REQUIRES(mutex_) { InsertRoomLocked(RoomNo, LastCheckInTime); });
}

bool TPostgresRecordStore::InsertRoomLocked(const std::string& RoomNo, TDateTime LastCheckInTime) {
  const bool done = Execute(Statements::kTransaction, [&](Transaction& transaction) {
    const std::string room = LocalToUtf8(RoomNo);
    transaction.Exec(kLockRoom, {room});
    transaction.Exec(kInsertRoom, {room, FormatDateTime(LastCheckInTime)});
    return true;
  });
  if (done) LogNewRoom(RoomNo);
  return done;
}

TDoorlockRecordManager::RoomStart TPostgresRecordStore::GetOrInsertRoom(const std::string& RoomNo,
                                                                        TDateTime LastCheckInTime) {
  RoomStart start{LastCheckInTime, false};
  Locked([&]() REQUIRES(mutex_) {
    // A look-up that failed (no connection, a connection lost under it, a
    // failed statement) is tried once more, again with the insert when the
    // room has no time: an insert on its own would give a room whose time
    // could not be read a second row, and the card the wrong time.
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool looked_up = false;  // the look-up ran and succeeded
      const bool done =
          Execute(Statements::kTransaction, [&](Transaction& transaction) REQUIRES(mutex_) {
            const std::string room = LocalToUtf8(RoomNo);
            // The lock UpdateRoom and InsertRoom take: a desk adding this room
            // waits here, and then the look-up finds its row.
            transaction.Exec(kLockRoom, {room});
            const std::optional<TDateTime> stored = ReadRoomTime(transaction, RoomNo);
            if (transaction.failed()) return false;
            looked_up = true;
            if (!stored->IsZero()) {
              start.LastCheckInTime = *stored;
              return false;  // nothing written: the rollback ends the transaction
            }
            transaction.Exec(kInsertRoom, {room, FormatDateTime(LastCheckInTime)});
            return true;
          });
      if (!looked_up) continue;
      if (done) {
        start.Inserted = true;
        LogNewRoom(RoomNo);
      }
      return;
    }
  });
  return start;
}

std::optional<bool> TPostgresRecordStore::Probe() {
  if (!mutex_.TryLock()) return std::nullopt;  // an operation tells
  bool answered = false;
  std::string failure;
  bool connect = false;
  {
    MutexLock lock(&mutex_, kAdoptLock);
    failure_.clear();
    if (conn_ != nullptr) {
      // Notices a connection the server closed, as an operation would.
      if (PGconn* conn = Connection()) {
        Transaction probe(conn, std::chrono::seconds(kProbeWaitSeconds));
        probe.Exec("SELECT 1", {});
        if (probe.failed()) Failed(probe);
      }
      answered = conn_ != nullptr && failure_.empty();
      failure = failure_;
    } else if (std::chrono::steady_clock::now() < retry_after_) {
      failure = "the PostgreSQL record store did not answer a moment ago; not tried again yet";
    } else {
      connect = true;
    }
  }
  if (connect) {
    // Made outside the lock: an operation meanwhile makes its own attempt.
    PGconn* conn = ConnectTo(uri_);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
      failure = "the PostgreSQL record store cannot be reached: " +
                LocalToUtf8(MessageLine(conn != nullptr ? PQerrorMessage(conn) : "out of memory"));
      if (conn != nullptr) PQfinish(conn);
    } else {
      MutexLock lock(&mutex_);
      failure_.clear();
      if (conn_ == nullptr) {
        Adopt(conn);
      } else {
        PQfinish(conn);  // an operation connected meanwhile
      }
      answered = conn_ != nullptr && failure_.empty();
      failure = failure_;
    }
  }
  if (answered) failure.clear();
  if (!answered && failure.empty()) failure = "the PostgreSQL record store did not answer";
  if (events_) events_->PartOperation(ServerPart::kStore, answered, failure);
  return answered;
}

void TPostgresRecordStore::AddIssueCardRecord(const TIssueCardRecord& record) {
  Locked([&]() REQUIRES(mutex_) {
    // One statement: a transaction of its own.
    Execute(Statements::kOne, [&](Transaction& statement) {
      statement.Exec(
          kInsertIssueCardRecord,
          {Utf8FromLocal(record.RegisterId).bytes(), Utf8FromLocal(record.CardNo).bytes(),
           Utf8FromLocal(record.RoomNo).bytes(), std::to_string(record.CardType),
           FormatDateTime(record.LastCheckInTime), FormatDateTime(record.CheckInTime),
           FormatDateTime(record.CheckOutTime), std::string(record.IsCopy ? "true" : "false"),
           Utf8FromLocal(record.GuestName).bytes(), FormatDateTime(record.OpratingTime)});
      return true;
    });
  });
}

void TPostgresRecordStore::LogNewRoom(const std::string& RoomNo) {
  Log(Utf8ToLocal("新建房间") + RoomNo);
}

void TPostgresRecordStore::Log(const std::string& local_text) {
  if (log_ == nullptr) return;
  try {
    log_->WriteLog(LocalText(local_text));
  } catch (...) {
    // The log drops what it cannot write; so does the store.
  }
}

}  // namespace kq
