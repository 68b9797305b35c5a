// The door-lock record store against real SQLite files in a temporary
// directory, with a real operation log.
#include "doorlock/SqliteRecordStore.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "log/LogFile.h"
#include "support/Latch.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq {
namespace {

using Row = std::vector<std::optional<std::string>>;  // nullopt: NULL

// A second, plain connection to a database file: what another SQLite
// client (or the test) sees.
class RawDb {
 public:
  // The file is created if it is missing, so the tests can lay out a schema before the store ever
  // opens it.
  explicit RawDb(const std::string& path) {
    EXPECT_EQ(
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // A failing statement fails the test, reporting the SQL and the engine's message. The message
  // buffer is freed either way.
  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error != nullptr ? error : "");
    sqlite3_free(error);
  }

  // NULL columns become nullopt. Every other value is read as text, so an integer column such as
  // CardType comes back as "1". If prepare fails, stmt stays null and an empty result is returned.
  std::vector<Row> Query(const std::string& sql) {
    std::vector<Row> rows;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        if (text == nullptr) {
          row.push_back(std::nullopt);
        } else {
          row.push_back(std::string(reinterpret_cast<const char*>(text)));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  // The first column of every row (NULL as "<null>").
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    // A NULL first column shows as "<null>".
    for (const Row& row : Query(sql)) values.push_back(row.at(0).value_or("<null>"));
    return values;
  }

 private:
  sqlite3* db_ = nullptr;
};

TDateTime At(int year, int month, int day, int hour, int minute, int second) {
  return TDateTime::FromCivil({year, month, day, hour, minute, second});
}

// Each test gets a fresh directory and log. Stores are created only through OpenStore, so a test
// can open several stores, or open one on a directory it has prepared.
class RecordStoreTest : public ::testing::Test {
 protected:
  std::string DbPath() const { return dir_.File("Client.db"); }

  // dir must end with "/", because the store's file is dir + "Client.db", as DbPath and the
  // missing-directory test both rely on.
  std::unique_ptr<TSqliteRecordStore> OpenStore(const std::string& dir) {
    auto store = std::make_unique<TSqliteRecordStore>(dir, log_);
    store->Open();
    return store;
  }
  std::unique_ptr<TSqliteRecordStore> OpenStore() { return OpenStore(dir_.path() + "/"); }

  // The log's entries without their time stamps.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string log = test::ReadFile(log_->FileName);
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find("\r\n", start);
      if (end == std::string::npos) end = log.size();
      // Entries are split at CRLF, and the first 20 bytes of each are dropped, the width of its
      // time stamp. A final entry without CRLF is still included.
      lines.push_back(log.substr(start + 20, end - start - 20));
      start = end + 2;
    }
    return lines;
  }

  // How many log entries hold `utf8` (converted to GBK).
  int LogCount(const std::string& utf8) const {
    const std::string local = Utf8ToLocal(utf8);
    int count = 0;
    // Counts entries that contain the text, not how many times it occurs.
    for (const std::string& line : LogLines()) count += line.find(local) != std::string::npos;
    return count;
  }

  test::TempDir dir_;
  std::shared_ptr<TLogFile> log_ = std::make_shared<TLogFile>(dir_.File("test.LOG"));
};

// ---- Opening ---------------------------------------------------------------

using RecordStoreOpenTest = RecordStoreTest;

// A new file gets both tables with these declared types and a single creation entry naming the
// path. Opening an existing file writes nothing.
TEST_F(RecordStoreOpenTest, NewFileGetsBothTablesAndOneLogLine) {
  OpenStore();
  ASSERT_TRUE(test::FileExists(DbPath()));
  EXPECT_EQ(LogLines(), std::vector<std::string>{Utf8ToLocal("新建门锁记录库: ") + DbPath()});

  RawDb db(DbPath());
  EXPECT_EQ(db.Query("select name, type from pragma_table_info('T_Room') order by cid"),
            (std::vector<Row>{{"RoomNo", "TEXT"}, {"LastCheckInTime", "TEXT"}}));
  EXPECT_EQ(db.Query("select name, type from pragma_table_info('T_IssueCardRecord') order by cid"),
            (std::vector<Row>{{"RegisterId", "TEXT"},
                              {"CardNo", "TEXT"},
                              {"RoomNo", "TEXT"},
                              {"CardType", "INTEGER"},
                              {"LastCheckInTime", "TEXT"},
                              {"CheckInTime", "TEXT"},
                              {"CheckOutTime", "TEXT"},
                              {"IsCopy", "BOOLEAN"},
                              {"GuestName", "TEXT"},
                              {"OpratingTime", "TEXT"}}));
  // No key on the room: a room may have several rows.
  EXPECT_TRUE(db.Query("select * from pragma_index_list('T_Room')").empty());

  // The next start uses the file as it is and says nothing.
  OpenStore();
  // Still only the creation entry from the first open.
  EXPECT_EQ(LogLines().size(), 1u);
}

// The directory does not exist, so the open fails and logs the engine's message and the path once.
// After that, each of the four operations logs its own not-open entry and creates no file: 1 + 4 =
// 5 entries.
TEST_F(RecordStoreOpenTest, FileThatCannotBeCreatedIsLoggedOnceThenPerOperation) {
  const std::string dir = dir_.File("missing") + "/";
  const std::string path = dir + "Client.db";
  auto store = OpenStore(dir);
  ASSERT_EQ(LogLines().size(), 1u);
  EXPECT_NE(LogLines()[0].find("unable to open database file"), std::string::npos);
  EXPECT_NE(LogLines()[0].find(path), std::string::npos);

  // A failed read returns the zero time.
  EXPECT_TRUE(store->GetLastCheckInTime("000101").IsZero());
  store->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  store->InsertRoom("000101", At(2008, 5, 1, 13, 50, 0));
  store->AddIssueCardRecord({.RegisterId = LocalText("R1"),
                             .CardNo = LocalText("1"),
                             .RoomNo = LocalText("000101"),
                             .CardType = 1,
                             .LastCheckInTime = At(2008, 5, 1, 13, 50, 0),
                             .CheckInTime = At(2008, 5, 1, 14, 0, 0),
                             .CheckOutTime = At(2008, 5, 3, 12, 0, 0),
                             .IsCopy = false,
                             .GuestName = LocalText("Test"),
                             .OpratingTime = At(2008, 5, 1, 14, 0, 5)});
  EXPECT_EQ(LogCount("门锁记录库未打开: " + path), 4);
  EXPECT_EQ(LogLines().size(), 5u);
  EXPECT_FALSE(test::FileExists(path));
}

// A directory at the rollback journal's path lets the file open but makes every table creation
// fail. The store logs the engine's message and leaves no Client.db behind. Later operations
// behave as if the store had never opened.
TEST_F(RecordStoreOpenTest, TablesThatCannotBeMadeLeaveNoFileBehind) {
  // The rollback journal cannot be created: the file opens but no table can.
  std::filesystem::create_directory(DbPath() + "-journal");
  auto store = OpenStore();
  ASSERT_EQ(LogLines().size(), 1u);
  EXPECT_NE(LogLines()[0].find("unable to open database file"), std::string::npos);
  EXPECT_EQ(LogCount("新建门锁记录库"), 0);
  EXPECT_FALSE(test::FileExists(DbPath()));

  store->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  EXPECT_EQ(LogCount("门锁记录库未打开: " + DbPath()), 1);
}

// The open logs only the engine's message, and each operation logs it again: once for the open and
// once for UpdateRoom, 2 in all. The other program's bytes stay untouched.
TEST_F(RecordStoreOpenTest, FileThatIsNotADatabaseIsReportedAtOpenAndLeftAlone) {
  const std::string bytes = "Rooms: 000101 000102 -- written by some other program\n";
  test::WriteFile(DbPath(), bytes);
  auto store = OpenStore();
  EXPECT_EQ(LogLines(), std::vector<std::string>{"file is not a database"});

  store->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  EXPECT_EQ(LogCount("file is not a database"), 2);
  EXPECT_EQ(LogCount("新建房间"), 0);
  EXPECT_EQ(test::ReadFile(DbPath()), bytes);
}

#ifndef _WIN32
// A backup put back while the server runs, then the file removed: each is
// noticed before the next operation, which then works on the file now at the
// path. (Windows refuses to replace or remove a file SQLite holds open.)
TEST_F(RecordStoreOpenTest, FileReplacedOrRemovedWhileOpenIsOpenedAgain) {
  // The store's file holds room 000101, while the backup file written by a second store holds room
  // 000202.
  auto store = OpenStore();
  store->InsertRoom("000101", At(2024, 1, 1, 12, 0, 0));
  const std::string backup_dir = dir_.File("backup");
  std::filesystem::create_directory(backup_dir);
  OpenStore(backup_dir + "/")->InsertRoom("000202", At(2024, 2, 2, 12, 0, 0));
  const std::string reopened = "门锁记录库文件已被替换或删除，重新打开: " + DbPath();

  // Replaces the open file with the backup. The next operation notices the change, reopens the
  // path, reads the backup's rooms and no longer finds 000101.
  std::filesystem::rename(backup_dir + "/Client.db", DbPath());
  EXPECT_EQ(store->GetLastCheckInTime("000202"), At(2024, 2, 2, 12, 0, 0));
  EXPECT_EQ(store->GetLastCheckInTime("000101"), TDateTime());
  store->InsertRoom("000303", At(2024, 3, 3, 12, 0, 0));
  EXPECT_EQ(RawDb(DbPath()).Query("select RoomNo from T_Room order by RoomNo"),
            (std::vector<Row>{{"000202"}, {"000303"}}));
  // Only the first operation after the swap reopens the file; the read after it and the insert use
  // the same connection.
  EXPECT_EQ(LogCount(reopened), 1);
  EXPECT_EQ(LogCount("readonly"), 0);

  // With the file gone, the next insert creates a new file with both tables. It logs both the
  // reopen entry and a second creation entry, and the new file holds only room 000404.
  std::filesystem::remove(DbPath());
  store->InsertRoom("000404", At(2024, 4, 4, 12, 0, 0));
  EXPECT_EQ(RawDb(DbPath()).Query("select RoomNo from T_Room"), (std::vector<Row>{{"000404"}}));
  EXPECT_EQ(LogCount(reopened), 2);
  EXPECT_EQ(LogCount("新建门锁记录库: " + DbPath()), 2);  // at the first open and now
}
#endif

// ---- Rooms -------------------------------------------------------------------

using RecordStoreRoomTest = RecordStoreTest;

// An unknown room reads as zero. UpdateRoom then inserts it and logs the new room.
TEST_F(RecordStoreRoomTest, NewRoomIsInsertedAndLogged) {
  auto store = OpenStore();
  EXPECT_TRUE(store->GetLastCheckInTime("000101").IsZero());
  store->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));

  EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2008, 5, 1, 13, 50, 0));
  EXPECT_EQ(RawDb(DbPath()).Query("select RoomNo, LastCheckInTime from T_Room"),
            (std::vector<Row>{{"000101", "2008-05-01 13:50:00"}}));
  EXPECT_EQ(LogLines().back(), Utf8ToLocal("新建房间000101"));
  EXPECT_EQ(LogLines().size(), 2u);  // the creation line, the new room
}

// A second UpdateRoom for 000101 changes the time in its existing row. The rowid order stays
// 000101, 000102, and only two new-room entries appear.
TEST_F(RecordStoreRoomTest, KnownRoomIsUpdatedInPlace) {
  auto store = OpenStore();
  store->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  store->UpdateRoom("000102", At(2008, 5, 1, 9, 0, 0));
  store->UpdateRoom("000101", At(2008, 5, 4, 8, 30, 15));

  EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2008, 5, 4, 8, 30, 15));
  EXPECT_EQ(store->GetLastCheckInTime("000102"), At(2008, 5, 1, 9, 0, 0));
  EXPECT_EQ(RawDb(DbPath()).Column("select RoomNo from T_Room order by rowid"),
            (std::vector<std::string>{"000101", "000102"}));
  EXPECT_EQ(LogCount("新建房间000101"), 1);
  EXPECT_EQ(LogLines().size(), 3u);
}

// Times are stored as text "yyyy-mm-dd hh:nn:ss" with the year padded to four digits. The zero
// TDateTime is stored as "1899-12-30 00:00:00" and reads back as zero.
TEST_F(RecordStoreRoomTest, DateTimesRoundTripAsReadableText) {
  struct Case {
    TDateTime time;
    const char* stored;
  };
  const Case cases[] = {
      {At(2008, 5, 1, 13, 50, 0), "2008-05-01 13:50:00"},
      {At(2008, 2, 29, 23, 59, 59), "2008-02-29 23:59:59"},
      {At(2038, 1, 19, 3, 14, 8), "2038-01-19 03:14:08"},
      {At(1, 1, 1, 0, 0, 0), "0001-01-01 00:00:00"},
      {TDateTime(), "1899-12-30 00:00:00"},  // zero reads back as zero
  };
  auto store = OpenStore();
  RawDb db(DbPath());
  // All cases reuse one room, so T_Room holds a single row that each case overwrites.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    store->UpdateRoom("000101", c.time);
    EXPECT_EQ(store->GetLastCheckInTime("000101"), c.time);
    EXPECT_EQ(db.Query("select LastCheckInTime, typeof(LastCheckInTime) from T_Room"),
              (std::vector<Row>{{c.stored, "text"}}));
  }
}

// NULL and '' read as zero without an entry. A date alone reads as midnight, 'T' and a missing
// seconds field are accepted, and fractions of a second are dropped (07.250 reads as 07).
// Impossible dates, hour 25, unpadded fields, a zone offset and a number all read as zero and log
// one entry quoting the value. In the quote, CR and LF each become a blank. Bytes that are neither
// UTF-8 nor GBK become '?'.
TEST_F(RecordStoreRoomTest, StoredValuesOfOtherClients) {
  struct Case {
    const char* value;  // SQL literal
    TDateTime expected;
    bool logged;  // as not a date-time
    // The value as the log line quotes it (GBK); null: as written.
    const char* quoted = nullptr;
  };
  const Case cases[] = {
      {"NULL", TDateTime(), false},
      {"''", TDateTime(), false},
      {"'2008-05-01 13:50:00'", At(2008, 5, 1, 13, 50, 0), false},
      {"'2008-05-01'", At(2008, 5, 1, 0, 0, 0), false},
      {"'2008-05-01T13:50'", At(2008, 5, 1, 13, 50, 0), false},
      {"'2008-05-01 13:50:07.250'", At(2008, 5, 1, 13, 50, 7), false},
      {"'yesterday'", TDateTime(), true},
      {"'2008-02-30 10:00:00'", TDateTime(), true},
      {"'2008-05-01 25:00:00'", TDateTime(), true},
      {"'2008-5-1 13:50:00'", TDateTime(), true},
      {"'2008-05-01 13:50:00 +08:00'", TDateTime(), true},
      {"39569.5", TDateTime(), true},
      // Whatever another client stored stays one line of GBK text.
      {"'2008-05-01' || char(13, 10) || '13:50:00'", TDateTime(), true, "2008-05-01  13:50:00"},
      {"'昨天'", TDateTime(), true, "\xD7\xF2\xCC\xEC"},                     // UTF-8, shown in GBK
      {"CAST(X'D7F2CCEC' AS TEXT)", TDateTime(), true, "\xD7\xF2\xCC\xEC"},  // GBK as it is
      {"CAST(X'41FF42' AS TEXT)", TDateTime(), true, "A?B"},                 // neither
  };
  auto store = OpenStore();
  RawDb db(DbPath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Starting each case from an empty table keeps the room to one row.
    db.Exec("delete from T_Room");
    db.Exec(std::string("insert into T_Room values('000101', ") + c.value + ")");
    const size_t lines_before = LogLines().size();
    EXPECT_EQ(store->GetLastCheckInTime("000101"), c.expected);
    const std::vector<std::string> lines = LogLines();
    // Exactly one entry for each invalid value, and none for a valid one.
    ASSERT_EQ(lines.size(), lines_before + (c.logged ? 1 : 0));
    if (c.logged) {
      EXPECT_NE(lines.back().find(Utf8ToLocal("门锁记录库中房间000101的开始时间无效")),
                std::string::npos)
          << lines.back();
      if (c.quoted != nullptr) {
        EXPECT_NE(lines.back().find(std::string("'") + c.quoted + "'"), std::string::npos)
            << lines.back();
      }
    }
  }
}

// A NULL time reads as zero. InsertRoom then adds a second row for the same room instead of
// filling in the first, and logs one new-room entry.
TEST_F(RecordStoreRoomTest, EmptyStoredTimeLetsACopyCardAddASecondRow) {
  auto store = OpenStore();
  RawDb(DbPath()).Exec("insert into T_Room values('000101', NULL)");
  // What a copy card does when the room has no stored time.
  ASSERT_TRUE(store->GetLastCheckInTime("000101").IsZero());
  store->InsertRoom("000101", At(2008, 5, 1, 13, 50, 0));

  EXPECT_EQ(RawDb(DbPath()).Query("select RoomNo, LastCheckInTime from T_Room order by rowid"),
            (std::vector<Row>{{"000101", std::nullopt}, {"000101", "2008-05-01 13:50:00"}}));
  EXPECT_EQ(LogCount("新建房间000101"), 1);
}

// The room key is bound as a parameter. A quote is stored as written, and the injected text
// matches nothing, becoming a room of its own. Room 000101 keeps its time.
TEST_F(RecordStoreRoomTest, RoomKeysAreBoundNotPastedIntoTheStatement) {
  auto store = OpenStore();
  store->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));

  store->UpdateRoom("01'02", At(2008, 6, 2, 10, 0, 0));
  EXPECT_EQ(store->GetLastCheckInTime("01'02"), At(2008, 6, 2, 10, 0, 0));
  EXPECT_EQ(LogCount("新建房间01'02"), 1);

  const std::string injected = "x' or '1'='1";
  EXPECT_TRUE(store->GetLastCheckInTime(injected).IsZero());
  store->UpdateRoom(injected, At(2008, 7, 3, 11, 0, 0));
  EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2008, 5, 1, 13, 50, 0));
  EXPECT_EQ(RawDb(DbPath()).Column("select RoomNo from T_Room order by rowid"),
            (std::vector<std::string>{"000101", "01'02", injected}));
  // Nothing but the creation line and the three new rooms.
  EXPECT_EQ(LogLines().size(), 4u);
}

// ---- Journal -----------------------------------------------------------------

using RecordStoreJournalTest = RecordStoreTest;

// CardNo is stored as text, so the smallest 64-bit number survives unchanged. The GBK guest name
// is stored as UTF-8. IsCopy and CardType are stored as integers even though IsCopy is declared
// BOOLEAN. Writing a journal row logs nothing.
TEST_F(RecordStoreJournalTest, RowHoldsAllTenColumns) {
  auto store = OpenStore();
  // From a request: GBK guest name, a negative card number, a copy card.
  store->AddIssueCardRecord({.RegisterId = LocalText("REG-0042"),
                             .CardNo = LocalText("-9223372036854775808"),
                             .RoomNo = LocalText("000101"),
                             .CardType = 1,
                             .LastCheckInTime = At(2008, 5, 1, 13, 50, 0),
                             .CheckInTime = At(2008, 5, 1, 13, 50, 0),
                             .CheckOutTime = At(2008, 5, 3, 12, 30, 0),
                             .IsCopy = true,
                             .GuestName = LocalFromUtf8("张三"),
                             .OpratingTime = At(2008, 5, 1, 14, 2, 9)});
  // From the test dialog.
  store->AddIssueCardRecord({.RegisterId = LocalText(""),
                             .CardNo = LocalText("0"),
                             .RoomNo = LocalText("000101"),
                             .CardType = 1,
                             .LastCheckInTime = At(2008, 5, 1, 14, 0, 0),
                             .CheckInTime = At(2008, 5, 1, 14, 0, 0),
                             .CheckOutTime = At(2008, 5, 2, 12, 0, 0),
                             .IsCopy = false,
                             .GuestName = LocalText("Test"),
                             .OpratingTime = At(2008, 5, 1, 14, 5, 0)});

  RawDb db(DbPath());
  EXPECT_EQ(db.Query("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime,"
                     " CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord"
                     " order by rowid"),
            (std::vector<Row>{
                {"REG-0042", "-9223372036854775808", "000101", "1", "2008-05-01 13:50:00",
                 "2008-05-01 13:50:00", "2008-05-03 12:30:00", "1", "张三", "2008-05-01 14:02:09"},
                {"", "0", "000101", "1", "2008-05-01 14:00:00", "2008-05-01 14:00:00",
                 "2008-05-02 12:00:00", "0", "Test", "2008-05-01 14:05:00"}}));
  EXPECT_EQ(db.Query("select distinct typeof(RegisterId), typeof(CardNo), typeof(CardType),"
                     " typeof(CheckInTime), typeof(IsCopy) from T_IssueCardRecord"),
            (std::vector<Row>{{"text", "text", "integer", "text", "integer"}}));
  EXPECT_EQ(LogLines().size(), 1u);  // the creation line only
}

// ---- Existing files that do not fit --------------------------------------------

struct BrokenFileCase {
  const char* name;
  const char* schema;  // run on a fresh file before the store opens it
  // Runs against the store after it opens the prepared file.
  std::function<void(TSqliteRecordStore&)> operations;
  std::vector<std::pair<std::string, int>> logged;  // text and how many entries hold it
  int room_rows;                                    // rows of T_Room afterwards; -1: no table
};

// Lets googletest print a case by its name instead of its bytes.
void PrintTo(const BrokenFileCase& c, std::ostream* os) { *os << c.name; }

// Runs one of each operation. On a file without the tables, the read, UpdateRoom and InsertRoom
// each log one T_Room failure, for 3 in all, so a failed UpdateRoom logs once and goes no further.
void AllFour(TSqliteRecordStore& store) {
  EXPECT_TRUE(store.GetLastCheckInTime("000101").IsZero());
  store.UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  store.InsertRoom("000102", At(2008, 5, 1, 13, 50, 0));
  store.AddIssueCardRecord({.RegisterId = LocalText("R1"),
                            .CardNo = LocalText("7"),
                            .RoomNo = LocalText("000101"),
                            .CardType = 1,
                            .LastCheckInTime = At(2008, 5, 1, 13, 50, 0),
                            .CheckInTime = At(2008, 5, 1, 14, 0, 0),
                            .CheckOutTime = At(2008, 5, 3, 12, 0, 0),
                            .IsCopy = false,
                            .GuestName = LocalText("Test"),
                            .OpratingTime = At(2008, 5, 1, 14, 0, 5)});
}

// When UpdateRoom is refused, the stored time stays and nothing is inserted. When an insert is
// refused, whether inside UpdateRoom for an unknown room or through InsertRoom, no new-room entry
// is written, for 2 failures in all.
const BrokenFileCase kBrokenFiles[] = {
    {"MissingTables",
     "CREATE TABLE Other(x TEXT);",
     AllFour,
     {{"no such table: T_Room", 3}, {"no such table: T_IssueCardRecord", 1}},
     -1},
    {"MissingColumns",
     "CREATE TABLE T_Room(RoomNo TEXT); CREATE TABLE T_IssueCardRecord(RegisterId TEXT);",
     AllFour,
     {{"no such column: LastCheckInTime", 2},
      {"table T_Room has no column named LastCheckInTime", 1},
      {"table T_IssueCardRecord has no column named CardNo", 1}},
     0},
    {"FailedUpdateDoesNotInsert",
     "CREATE TABLE T_Room(RoomNo TEXT, LastCheckInTime TEXT);"
     "INSERT INTO T_Room VALUES('000101', '2008-01-01 00:00:00');"
     "CREATE TRIGGER no_update BEFORE UPDATE ON T_Room"
     " BEGIN SELECT RAISE(ABORT, 'room updates refused'); END;",
     [](TSqliteRecordStore& store) {
       store.UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
       EXPECT_EQ(store.GetLastCheckInTime("000101"), At(2008, 1, 1, 0, 0, 0));
     },
     {{"room updates refused", 1}},
     1},
    {"FailedInsertWritesNoNewRoomLine",
     "CREATE TABLE T_Room(RoomNo TEXT, LastCheckInTime TEXT);"
     "CREATE TRIGGER no_insert BEFORE INSERT ON T_Room"
     " BEGIN SELECT RAISE(ABORT, 'room inserts refused'); END;",
     [](TSqliteRecordStore& store) {
       store.UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
       store.InsertRoom("000102", At(2008, 5, 1, 13, 50, 0));
     },
     {{"room inserts refused", 2}},
     0},
};

class RecordStoreBrokenFileTest : public RecordStoreTest,
                                  public ::testing::WithParamInterface<BrokenFileCase> {};

// The schema is read before the store opens the file, and again afterwards. The two must match, so
// the store neither adds nor alters tables in an existing file. The log must hold only the listed
// engine messages, with no creation or new-room entry.
TEST_P(RecordStoreBrokenFileTest, EachStatementLogsTheEngineMessageAndTheFileStaysAsItWas) {
  const BrokenFileCase& c = GetParam();
  const std::string schema_query = "select type, name, sql from sqlite_master order by name";
  std::vector<Row> schema;
  {
    // The connection closes at the end of the block, before the store opens the file.
    RawDb db(DbPath());
    db.Exec(c.schema);
    schema = db.Query(schema_query);
  }
  auto store = OpenStore();
  c.operations(*store);

  int expected_lines = 0;
  for (const auto& [text, count] : c.logged) {
    EXPECT_EQ(LogCount(text), count) << text;
    expected_lines += count;
  }
  EXPECT_EQ(LogLines().size(), static_cast<size_t>(expected_lines));
  EXPECT_EQ(LogCount("新建"), 0);  // neither a new file nor a new room

  RawDb db(DbPath());
  EXPECT_EQ(db.Query(schema_query), schema);
  // -1 skips the count, because the table does not exist.
  if (c.room_rows >= 0) {
    EXPECT_EQ(db.Column("select count(*) from T_Room"),
              std::vector<std::string>{std::to_string(c.room_rows)});
  }
}

// Each instance is named after its case, for example MissingColumns.
INSTANTIATE_TEST_SUITE_P(RecordStore, RecordStoreBrokenFileTest, ::testing::ValuesIn(kBrokenFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Locks and threads ---------------------------------------------------------

using RecordStoreConcurrencyTest = RecordStoreTest;

// The other connection holds an exclusive lock. The releaser waits until the store's call is about
// to begin, then holds the lock 300 ms longer, records whether the call has already finished, and
// commits. The call must still be blocked at that point, and must then succeed without a locked
// entry.
TEST_F(RecordStoreConcurrencyTest, FileLockedBrieflyByAnotherProgramIsWaitedFor) {
  auto store = OpenStore();
  RawDb other(DbPath());
  other.Exec("BEGIN EXCLUSIVE");

  std::promise<void> calling;
  std::atomic<bool> finished{false};
  // Starts true, so the check fails unless the releaser actually sees the call still running.
  bool finished_while_locked = true;
  std::thread releaser([&] {
    calling.get_future().wait();
    // Hold the lock a while after the store's call began, well inside its
    // busy timeout, then let it go.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    finished_while_locked = finished.load();
    other.Exec("COMMIT");
  });
  // Signalled just before the call, so the 300 ms begin at about the same moment as the store's
  // wait.
  calling.set_value();
  store->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  finished = true;
  releaser.join();

  EXPECT_FALSE(finished_while_locked);
  EXPECT_EQ(LogCount("database is locked"), 0);
  EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2008, 5, 1, 13, 50, 0));
  EXPECT_EQ(LogCount("新建房间000101"), 1);
}

// The lock is never released during the read, so the read gives up, logs once and returns zero.
// After the commit, the same store reads normally again.
TEST_F(RecordStoreConcurrencyTest, FileLockedPastTheBusyTimeoutIsLogged) {
  auto store = OpenStore();
  store->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  RawDb other(DbPath());
  other.Exec("BEGIN EXCLUSIVE");
  // The lock outlasts the store's wait: the read fails after kBusyTimeoutMs.
  EXPECT_TRUE(store->GetLastCheckInTime("000101").IsZero());
  EXPECT_EQ(LogCount("database is locked"), 1);
  other.Exec("COMMIT");

  EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2008, 5, 1, 13, 50, 0));
}

// Eight threads run 25 rounds each, for 200 journal rows with distinct card numbers t * 25 + i,
// from 0 to 199. Each thread's room ends at 00:00 plus 24 minutes. All eight add SHARED at once,
// yet it gets one row and one new-room entry. The log holds the creation entry plus 9 new rooms,
// which is kThreads + 2.
TEST_F(RecordStoreConcurrencyTest, OperationsFromManyThreadsAllLand) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;  // each an UpdateRoom, a read and a journal row
  auto store = OpenStore();
  test::Latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, &start, t] {
      // All threads at once find the room unknown: it still gets one row.
      start.ArriveAndWait();
      // Each thread writes a different second, so the threads do not write the same value; which
      // one wins is not checked.
      store->UpdateRoom("SHARED", At(2008, 5, 1, 0, 0, t));
      const std::string own_room = "R" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        const TDateTime time = At(2008, 5, 1, 0, 0, 0).AddMinutes(i);
        store->UpdateRoom(own_room, time);
        // Each thread reads back its own room's last write.
        EXPECT_EQ(store->GetLastCheckInTime(own_room), time);
        store->AddIssueCardRecord({.RegisterId = LocalText("REG"),
                                   .CardNo = LocalText(std::to_string(t * kRounds + i)),
                                   .RoomNo = LocalText(own_room),
                                   .CardType = 1,
                                   .LastCheckInTime = time,
                                   .CheckInTime = time,
                                   .CheckOutTime = time.AddMinutes(60),
                                   .IsCopy = i % 2 == 1,
                                   .GuestName = LocalText("Guest"),
                                   .OpratingTime = time});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  RawDb db(DbPath());
  EXPECT_EQ(db.Column("select count(*) from T_IssueCardRecord"),
            std::vector<std::string>{std::to_string(kThreads * kRounds)});
  EXPECT_EQ(db.Column("select count(distinct CardNo) from T_IssueCardRecord"),
            std::vector<std::string>{std::to_string(kThreads * kRounds)});
  EXPECT_EQ(db.Column("select RoomNo from T_Room order by RoomNo"),
            (std::vector<std::string>{"R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7", "SHARED"}));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(store->GetLastCheckInTime("R" + std::to_string(t)),
              At(2008, 5, 1, 0, 0, 0).AddMinutes(kRounds - 1));
  }
  // The creation line and one line per new room, nothing else.
  EXPECT_EQ(LogCount("新建房间"), kThreads + 1);
  EXPECT_EQ(LogLines().size(), static_cast<size_t>(kThreads + 2));
}

}  // namespace
}  // namespace kq
