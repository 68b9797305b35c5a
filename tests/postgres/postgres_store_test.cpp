// The door-lock record stores against real databases: the same cases on an
// SQLite file and on a private PostgreSQL server, then what only the shared
// store does (tables made on a server, desks at once, a server that goes
// away and comes back, the --store value).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "doorlock/DoorlockRecordManager.h"
#include "doorlock/PostgresRecordStore.h"
#include "doorlock/RecordStoreChoice.h"
#include "doorlock/SqliteRecordStore.h"
#include "log/LogFile.h"
#include "postgres/LoopbackSockets.h"
#include "postgres/PostgresServer.h"
#include "postgres/TcpRelay.h"
#include "support/Latch.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq {
namespace {

TDateTime At(int year, int month, int day, int hour, int minute, int second) {
  return TDateTime::FromCivil({year, month, day, hour, minute, second});
}

test::PostgresServer& Server() { return test::SharedPostgresServer(); }

// The tests' log: its entries (time stamps removed) as UTF-8 where they were
// written from UTF-8 texts.
class LogTest : public ::testing::Test {
 protected:
  std::vector<std::string> Entries() const { return test::LogEntries(log_->FileName); }
  // How many entries hold `utf8`.
  int Count(const std::string& utf8) const {
    const std::string local = Utf8ToLocal(utf8);
    const std::vector<std::string> entries = Entries();
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
      return e.find(local) != std::string::npos;
    }));
  }

  test::TempDir dir_;
  std::shared_ptr<TLogFile> log_ = std::make_shared<TLogFile>(dir_.File("test.LOG"));
  test::LogCursor log_entries_{log_->FileName};
};

// ---- The same cases on both stores ----------------------------------------------

enum class Kind { kSqlite, kPostgresql };

void PrintTo(Kind kind, std::ostream* os) {
  *os << (kind == Kind::kSqlite ? "sqlite" : "postgresql");
}

class BothStoresTest : public LogTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::kPostgresql) {
      ASSERT_EQ(Server().error(), "") << "the PostgreSQL server for the tests did not start";
      database_ = Server().NewDatabase();
      ASSERT_FALSE(database_.empty()) << Server().error();
    }
    store_ = NewStore();
  }

  std::shared_ptr<TDoorlockRecordManager> NewStore() {
    std::shared_ptr<TDoorlockRecordManager> store;
    if (GetParam() == Kind::kSqlite) {
      store = std::make_shared<TSqliteRecordStore>(dir_.path(), log_);
    } else {
      store = std::make_shared<TPostgresRecordStore>(Server().Uri(database_), log_);
    }
    store->Open();
    return store;
  }

  // Rows of `sql`, columns joined with '|', NULL as "<null>".
  std::vector<std::string> Query(const std::string& sql) {
    if (GetParam() == Kind::kPostgresql) return Server().Query(database_, sql);
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_open(dir_.File("Client.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db);
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        line += (i > 0 ? "|" : "") +
                (text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : "<null>");
      }
      rows.push_back(line);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
  }

  // A trigger that makes every `event` (UPDATE or INSERT) on T_Room fail
  // with "room <event> refused".
  void Refuse(const std::string& event) {
    const std::string message = "room " + event + " refused";
    if (GetParam() == Kind::kSqlite) {
      Query("CREATE TRIGGER refuse_" + event + " BEFORE " + event +
            " ON T_Room BEGIN SELECT RAISE(ABORT, '" + message + "'); END");
    } else {
      Query("create function refuse_" + event +
            "() returns trigger language plpgsql as $$ begin raise exception '" + message +
            "'; end $$");
      Query("create trigger refuse_" + event + " before " + event +
            " on T_Room for each row execute function refuse_" + event + "()");
    }
  }

  std::string database_;
  std::shared_ptr<TDoorlockRecordManager> store_;
};

TEST_P(BothStoresTest, NewRoomIsInsertedOnceThenUpdatedInPlace) {
  EXPECT_TRUE(store_->GetLastCheckInTime("000101").IsZero());
  store_->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  store_->UpdateRoom("000102", At(2008, 5, 1, 9, 0, 0));
  store_->UpdateRoom("000101", At(2008, 5, 4, 8, 30, 15));

  EXPECT_EQ(store_->GetLastCheckInTime("000101"), At(2008, 5, 4, 8, 30, 15));
  EXPECT_EQ(store_->GetLastCheckInTime("000102"), At(2008, 5, 1, 9, 0, 0));
  EXPECT_EQ(Query("select RoomNo, LastCheckInTime from T_Room order by RoomNo"),
            (std::vector<std::string>{"000101|2008-05-04 08:30:15", "000102|2008-05-01 09:00:00"}));
  EXPECT_EQ(Count("新建房间000101"), 1);
  EXPECT_EQ(Count("新建房间000102"), 1);
  EXPECT_EQ(Entries().size(), 3u);  // the new store, two new rooms
}

TEST_P(BothStoresTest, DateTimesRoundTripAsTheLocalDateAndTime) {
  struct Case {
    TDateTime time;
    const char* stored;
  };
  const Case cases[] = {
      {At(2008, 5, 1, 13, 50, 0), "2008-05-01 13:50:00"},
      {At(2008, 2, 29, 23, 59, 59), "2008-02-29 23:59:59"},
      {At(2038, 1, 19, 3, 14, 8), "2038-01-19 03:14:08"},
      {At(1, 1, 1, 0, 0, 0), "0001-01-01 00:00:00"},
      {At(9999, 12, 31, 23, 59, 59), "9999-12-31 23:59:59"},
      {TDateTime(), "1899-12-30 00:00:00"},  // zero reads back as zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    store_->UpdateRoom("000101", c.time);
    EXPECT_EQ(store_->GetLastCheckInTime("000101"), c.time);
    EXPECT_EQ(Query("select LastCheckInTime from T_Room"), std::vector<std::string>{c.stored});
  }
}

TEST_P(BothStoresTest, EmptyStoredTimeLetsACopyCardAddASecondRow) {
  Query("insert into T_Room(RoomNo, LastCheckInTime) values('000101', NULL)");
  ASSERT_TRUE(store_->GetLastCheckInTime("000101").IsZero());
  store_->InsertRoom("000101", At(2008, 5, 1, 13, 50, 0));

  EXPECT_EQ(Query("select count(*), count(LastCheckInTime), max(LastCheckInTime) from T_Room"
                  " where RoomNo='000101'"),
            std::vector<std::string>{"2|1|2008-05-01 13:50:00"});
  EXPECT_EQ(Count("新建房间000101"), 1);
}

// The start time of a copy card: the stored one, or the given one stored
// for the room, in one step.
TEST_P(BothStoresTest, GetOrInsertRoomGivesTheStoredTimeOrStoresTheGivenOne) {
  using RoomStart = TDoorlockRecordManager::RoomStart;
  const TDateTime given = At(2008, 5, 1, 13, 50, 0);
  store_->UpdateRoom("KNOWN", At(2008, 1, 1, 8, 0, 0));
  Query("insert into T_Room(RoomNo, LastCheckInTime) values('EMPTY', NULL)");
  const struct {
    const char* room;
    TDateTime time;  // expected
    bool inserted;
    int rows_after;
  } cases[] = {
      {"NEW", given, true, 1},
      {"NEW", given, false, 1},  // now stored
      {"KNOWN", At(2008, 1, 1, 8, 0, 0), false, 1},
      // A stored time that is empty counts as none: a second row.
      {"EMPTY", given, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    log_entries_.New();
    const RoomStart start = store_->GetOrInsertRoom(c.room, given);
    EXPECT_EQ(start.LastCheckInTime, c.time);
    EXPECT_EQ(start.Inserted, c.inserted);
    EXPECT_EQ(log_entries_.New(), c.inserted
                                      ? std::vector<std::string>{Utf8ToLocal("新建房间") + c.room}
                                      : std::vector<std::string>{});
    EXPECT_EQ(Query("select count(*) from T_Room where RoomNo='" + std::string(c.room) + "'"),
              std::vector<std::string>{std::to_string(c.rows_after)});
  }
}

// Callers on several connections (desks) and threads at once, for a room
// that has no row: the first adds it, every caller gets its time.
TEST_P(BothStoresTest, GetOrInsertRoomRacingForANewRoomLeavesOneRow) {
  constexpr int kDesks = 3;
  constexpr int kThreadsPerDesk = 8;
  std::vector<std::shared_ptr<TDoorlockRecordManager>> desks = {store_};
  while (desks.size() < kDesks) desks.push_back(NewStore());
  std::vector<TDoorlockRecordManager::RoomStart> starts(kDesks * kThreadsPerDesk);
  test::Latch start(kDesks * kThreadsPerDesk);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDesks * kThreadsPerDesk; ++i) {
    threads.emplace_back([&, i] {
      start.ArriveAndWait();
      starts[i] = desks[i % kDesks]->GetOrInsertRoom("010203", At(2008, 5, 1, 10, 0, i));
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> rows = Query("select LastCheckInTime from T_Room");
  ASSERT_EQ(rows.size(), 1u) << testing::PrintToString(rows);
  int inserted = 0;
  for (const auto& s : starts) {
    EXPECT_EQ(FormatDateTime(s.LastCheckInTime), rows[0]);
    inserted += s.Inserted;
  }
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(Count("新建房间010203"), 1);
  EXPECT_EQ(Entries().size(), 2u);  // the new store, the new room
}

TEST_P(BothStoresTest, RoomKeysAreBoundNotPastedIntoTheStatement) {
  store_->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  store_->UpdateRoom("01'02", At(2008, 6, 2, 10, 0, 0));
  EXPECT_EQ(store_->GetLastCheckInTime("01'02"), At(2008, 6, 2, 10, 0, 0));

  const std::string injected = "x' or '1'='1";
  EXPECT_TRUE(store_->GetLastCheckInTime(injected).IsZero());
  store_->UpdateRoom(injected, At(2008, 7, 3, 11, 0, 0));
  const std::string gbk_room = Utf8ToLocal("东1208");
  store_->UpdateRoom(gbk_room, At(2008, 7, 4, 12, 0, 0));
  EXPECT_EQ(store_->GetLastCheckInTime(gbk_room), At(2008, 7, 4, 12, 0, 0));
  EXPECT_EQ(store_->GetLastCheckInTime("000101"), At(2008, 5, 1, 13, 50, 0));
  EXPECT_EQ(Query("select RoomNo from T_Room order by LastCheckInTime"),
            (std::vector<std::string>{"000101", "01'02", injected, "东1208"}));
  EXPECT_EQ(Entries().size(), 5u);  // the new store and the four new rooms
}

TEST_P(BothStoresTest, JournalRowHoldsAllTenColumns) {
  store_->AddIssueCardRecord({.RegisterId = LocalText("REG-0042"),
                              .CardNo = LocalText("-9223372036854775808"),
                              .RoomNo = LocalText("000101"),
                              .CardType = 1,
                              .LastCheckInTime = At(2008, 5, 1, 13, 50, 0),
                              .CheckInTime = At(2008, 5, 1, 13, 50, 0),
                              .CheckOutTime = At(2008, 5, 3, 12, 30, 0),
                              .IsCopy = true,
                              .GuestName = LocalFromUtf8("张三"),
                              .OpratingTime = At(2008, 5, 1, 14, 2, 9)});
  store_->AddIssueCardRecord({.RegisterId = LocalText(""),
                              .CardNo = LocalText("0"),
                              .RoomNo = LocalText("000101"),
                              .CardType = 1,
                              .LastCheckInTime = At(2008, 5, 1, 14, 0, 0),
                              .CheckInTime = At(2008, 5, 1, 14, 0, 0),
                              .CheckOutTime = At(2008, 5, 2, 12, 0, 0),
                              .IsCopy = false,
                              .GuestName = LocalText("Test"),
                              .OpratingTime = At(2008, 5, 1, 14, 5, 0)});
  EXPECT_EQ(Query("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime,"
                  " CheckOutTime, case when IsCopy then 'copy' else 'new' end, GuestName,"
                  " OpratingTime from T_IssueCardRecord order by OpratingTime"),
            (std::vector<std::string>{
                "REG-0042|-9223372036854775808|000101|1|2008-05-01 13:50:00|2008-05-01 13:50:00|"
                "2008-05-03 12:30:00|copy|张三|2008-05-01 14:02:09",
                "|0|000101|1|2008-05-01 14:00:00|2008-05-01 14:00:00|2008-05-02 12:00:00|new|"
                "Test|2008-05-01 14:05:00"}));
  EXPECT_EQ(Entries().size(), 1u);  // the new store only
}

TEST_P(BothStoresTest, FailedStatementsLogTheEngineMessageAndChangeNothing) {
  store_->UpdateRoom("000101", At(2008, 1, 1, 0, 0, 0));
  Refuse("UPDATE");
  // A failed update does not fall back to the insert.
  store_->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  EXPECT_EQ(Count("room UPDATE refused"), 1);
  EXPECT_EQ(store_->GetLastCheckInTime("000101"), At(2008, 1, 1, 0, 0, 0));

  // A failed insert writes no new-room line.
  Refuse("INSERT");
  store_->InsertRoom("000102", At(2008, 5, 1, 13, 50, 0));
  // An update of no row fires no row trigger: the insert fails.
  store_->UpdateRoom("000103", At(2008, 5, 1, 13, 50, 0));
  // A copy card's start time is the given one all the same.
  const TDoorlockRecordManager::RoomStart start =
      store_->GetOrInsertRoom("000104", At(2008, 5, 1, 13, 50, 0));
  EXPECT_EQ(start.LastCheckInTime, At(2008, 5, 1, 13, 50, 0));
  EXPECT_FALSE(start.Inserted);
  EXPECT_EQ(Count("room INSERT refused"), 3);
  EXPECT_EQ(Count("room UPDATE refused"), 1);
  EXPECT_EQ(Count("新建房间"), 1);  // 000101, before the triggers
  EXPECT_EQ(Query("select RoomNo, LastCheckInTime from T_Room"),
            std::vector<std::string>{"000101|2008-01-01 00:00:00"});
}

TEST_P(BothStoresTest, MissingTableIsLoggedByEveryOperation) {
  Query("drop table T_Room");
  const size_t before = Entries().size();
  EXPECT_TRUE(store_->GetLastCheckInTime("000101").IsZero());
  store_->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  store_->InsertRoom("000101", At(2008, 5, 1, 13, 50, 0));
  // The look-up and then the insert, as a copy card did them one by one.
  EXPECT_EQ(store_->GetOrInsertRoom("000101", At(2008, 5, 1, 13, 50, 0)).LastCheckInTime,
            At(2008, 5, 1, 13, 50, 0));
  const std::string message =
      GetParam() == Kind::kSqlite ? "no such table: T_Room" : "relation \"t_room\" does not exist";
  EXPECT_EQ(Count(message), 5);
  EXPECT_EQ(Entries().size(), before + 5);
}

INSTANTIATE_TEST_SUITE_P(RecordStores, BothStoresTest,
                         ::testing::Values(Kind::kSqlite, Kind::kPostgresql), [](const auto& info) {
                           return info.param == Kind::kSqlite ? "Sqlite" : "Postgresql";
                         });

// ---- The shared store only -----------------------------------------------------

class PostgresStoreTest : public test::OnSharedServer<LogTest> {
 protected:
  std::unique_ptr<TPostgresRecordStore> NewStore() {
    auto store = std::make_unique<TPostgresRecordStore>(Server().Uri(database_), log_);
    store->Open();
    return store;
  }
};

TEST_F(PostgresStoreTest, OpenCreatesTheTablesOnceWithTimestampColumns) {
  auto store = NewStore();
  EXPECT_EQ(Entries(),
            std::vector<std::string>{Utf8ToLocal("新建门锁记录表: ") +
                                     "T_Room, T_IssueCardRecord: " + Server().Uri(database_)});
  EXPECT_EQ(Server().Query(database_,
                           "select table_name, column_name, data_type from"
                           " information_schema.columns where table_schema = 'public'"
                           " order by table_name desc, ordinal_position"),
            (std::vector<std::string>{
                "t_room|roomno|text", "t_room|lastcheckintime|timestamp without time zone",
                "t_issuecardrecord|registerid|text", "t_issuecardrecord|cardno|text",
                "t_issuecardrecord|roomno|text", "t_issuecardrecord|cardtype|integer",
                "t_issuecardrecord|lastcheckintime|timestamp without time zone",
                "t_issuecardrecord|checkintime|timestamp without time zone",
                "t_issuecardrecord|checkouttime|timestamp without time zone",
                "t_issuecardrecord|iscopy|boolean", "t_issuecardrecord|guestname|text",
                "t_issuecardrecord|opratingtime|timestamp without time zone"}));
  // Tables made by someone else (with a key on the room) are used as they are.
  Server().Query(database_, "drop table T_Room");
  Server().Query(database_,
                 "create table T_Room(RoomNo varchar(20) primary key, LastCheckInTime timestamp);"
                 " grant all on T_Room to kqdesk");
  auto again = NewStore();
  again->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  EXPECT_EQ(again->GetLastCheckInTime("000101"), At(2008, 5, 1, 13, 50, 0));
  EXPECT_EQ(Entries().size(), 2u);  // the tables, the new room
}

TEST_F(PostgresStoreTest, DesksUpdatingOneNewRoomAtOnceLeaveOneRow) {
  constexpr int kDesks = 4;
  constexpr int kRooms = 20;
  std::vector<std::unique_ptr<TPostgresRecordStore>> desks;
  for (int i = 0; i < kDesks; ++i) desks.push_back(NewStore());
  test::Latch start(kDesks);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDesks; ++i) {
    threads.emplace_back([&, i] {
      start.ArriveAndWait();
      for (int room = 0; room < kRooms; ++room) {
        desks[i]->UpdateRoom("R" + std::to_string(room), At(2008, 5, 1, 10, room, i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(Server().Query(database_, "select count(*), count(distinct RoomNo) from T_Room"),
            std::vector<std::string>{std::to_string(kRooms) + "|" + std::to_string(kRooms)});
  EXPECT_EQ(Count("新建房间"), kRooms);
  EXPECT_EQ(Entries().size(), static_cast<size_t>(kRooms + 1));  // and the tables
}

TEST_F(PostgresStoreTest, ServerRestartedBetweenOperationsIsReconnectedTo) {
  auto store = NewStore();
  store->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  const std::string uri = Server().Uri(database_);

  // Restarted while idle: the next operation finds the connection closed
  // and runs on a new one.
  ASSERT_TRUE(Server().Stop());
  ASSERT_TRUE(Server().Start()) << Server().error();
  log_entries_.New();
  EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2008, 5, 1, 13, 50, 0));
  EXPECT_EQ(log_entries_.New(),
            (std::vector<std::string>{Utf8ToLocal("门锁记录库连接中断: ") + uri,
                                      Utf8ToLocal("门锁记录库重新连接成功: ") + uri}));

  // Down during an operation: it fails with one line saying why, as does
  // each one until the server is back.
  ASSERT_TRUE(Server().Stop());
  store->UpdateRoom("000101", At(2008, 6, 1, 0, 0, 0));
  EXPECT_TRUE(store->GetLastCheckInTime("000101").IsZero());
  std::vector<std::string> lines = log_entries_.New();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], Utf8ToLocal("门锁记录库连接中断: ") + uri);
  for (const std::string& line : {lines[1], lines[2]}) {
    EXPECT_NE(line.find("Connection refused"), std::string::npos) << line;
    EXPECT_NE(line.find(": " + uri), std::string::npos) << line;
  }

  ASSERT_TRUE(Server().Start()) << Server().error();
  store->UpdateRoom("000101", At(2008, 7, 1, 0, 0, 0));
  EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2008, 7, 1, 0, 0, 0));
  EXPECT_EQ(log_entries_.New(),
            std::vector<std::string>{Utf8ToLocal("门锁记录库重新连接成功: ") + uri});
}

TEST_F(PostgresStoreTest, UnreachableAtOpenIsOneLineAndLaterOperationsConnect) {
  ASSERT_TRUE(Server().Stop());
  auto store = NewStore();
  const std::string uri = Server().Uri(database_);
  std::vector<std::string> lines = log_entries_.New();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Connection refused"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(": " + uri), std::string::npos) << lines[0];
  EXPECT_TRUE(store->GetLastCheckInTime("000101").IsZero());
  EXPECT_EQ(log_entries_.New().size(), 1u);

  ASSERT_TRUE(Server().Start()) << Server().error();
  store->UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2008, 5, 1, 13, 50, 0));
  EXPECT_EQ(log_entries_.New(),
            (std::vector<std::string>{
                Utf8ToLocal("门锁记录库重新连接成功: ") + uri,
                Utf8ToLocal("新建门锁记录表: ") + "T_Room, T_IssueCardRecord: " + uri,
                Utf8ToLocal("新建房间000101")}));
}

// A host that takes the connection and never answers: the attempt runs out
// of time once, and the operations right after it fail at once instead of
// each waiting as long again.
TEST_F(PostgresStoreTest, SilentHostIsWaitedForOnceNotByEveryOperation) {
  const test::ReservedPort silent;
  const test::SocketsInUse sockets;
  const test::Socket listener = test::NewTcpSocket();
  // The handshake completes; nothing is ever sent.
  ASSERT_EQ(test::ListenOnLoopback(listener, silent.port(), true), silent.port());
  const std::string uri =
      "postgresql://kqdesk@127.0.0.1:" + std::to_string(silent.port()) + "/" + database_;
  TPostgresRecordStore store(uri, log_);
  store.Open();
  EXPECT_TRUE(store.GetLastCheckInTime("000101").IsZero());
  store.UpdateRoom("000101", At(2008, 5, 1, 13, 50, 0));
  const std::vector<std::string> lines = log_entries_.New();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("timeout"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], Utf8ToLocal("门锁记录库未打开: ") + uri);
  EXPECT_EQ(lines[2], Utf8ToLocal("门锁记录库未打开: ") + uri);
  test::CloseSocket(listener);
}

TEST_F(PostgresStoreTest, PasswordsNeverReachTheLog) {
  // Refused on the command line; a store given one anyway does not show it.
  ASSERT_TRUE(Server().Stop());
  TPostgresRecordStore store(
      "postgresql://kqdesk:Sesame42@127.0.0.1:" + std::to_string(Server().port()) + "/" +
          database_ + "?password=Sesame42&connect_timeout=2",
      log_);
  store.Open();
  store.InsertRoom("000101", At(2008, 5, 1, 13, 50, 0));
  ASSERT_TRUE(Server().Start()) << Server().error();
  EXPECT_EQ(store.Uri, Server().Uri(database_) + "?connect_timeout=2");
  const std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const std::string& entry : entries) {
    EXPECT_EQ(entry.find("Sesame42"), std::string::npos) << entry;
    EXPECT_NE(entry.find(store.Uri), std::string::npos) << entry;
  }
}

// ---- A network cut in the middle of a statement ------------------------------------

// A store reaching its database through a relay that cuts the network where
// a test says; each case runs one operation while the relay holds it.
class NetworkCutTest : public PostgresStoreTest {
 protected:
  void SetUp() override {
    PostgresStoreTest::SetUp();
    if (!HasFatalFailure()) relay_ = std::make_unique<test::TcpRelay>(Server().port());
  }

  // The URI through the relay, with `query` ("?...") appended.
  std::string RelayUri(const std::string& query = "") const {
    return "postgresql://kqdesk@127.0.0.1:" + std::to_string(relay_->port()) + "/" + database_ +
           query;
  }

  // Opens a store on the relay (which forwards its connection).
  std::unique_ptr<TPostgresRecordStore> RelayedStore(const std::string& query = "") {
    auto store = std::make_unique<TPostgresRecordStore>(RelayUri(query), log_);
    store->Open();
    return store;
  }

  // Starts `operation` on a thread of its own with a cut armed at `marker`,
  // and waits until the relay holds it.
  std::future<void> RunCut(const std::string& marker, test::TcpRelay::Cut cut,
                           std::function<void()> operation) {
    relay_->HoldAt(marker, cut);
    std::future<void> running = std::async(std::launch::async, std::move(operation));
    EXPECT_GT(relay_->WaitHeld(), 0u) << "the operation sent nothing with " << marker;
    return running;
  }

  // True when `running` ends within `limit`; else the relay is dropped, so
  // that it ends all the same.
  bool Returns(std::future<void>& running, std::chrono::seconds limit) {
    if (running.wait_for(limit) == std::future_status::ready) return true;
    relay_->Drop();
    running.wait();
    return false;
  }

  std::vector<std::string> Rooms() {
    return Server().Query(database_,
                          "select RoomNo, LastCheckInTime from T_Room order by RoomNo, 2");
  }
  std::vector<std::string> JournalRooms() {
    return Server().Query(database_, "select RoomNo from T_IssueCardRecord order by RoomNo");
  }

  static TIssueCardRecord Record(const std::string& room) {
    return {.RegisterId = LocalText("REG-7"),
            .CardNo = LocalText("7"),
            .RoomNo = LocalText(room),
            .CardType = 1,
            .LastCheckInTime = At(2008, 5, 1, 14, 0, 0),
            .CheckInTime = At(2008, 5, 1, 14, 0, 0),
            .CheckOutTime = At(2008, 5, 2, 12, 0, 0),
            .IsCopy = false,
            .GuestName = LocalText("Test"),
            .OpratingTime = At(2008, 5, 1, 14, 5, 0)};
  }

  // Well below the store's answer wait (25 s): a cut operation that returns
  // within it returned because of the drop or the resume.
  static constexpr std::chrono::seconds kPromptly{15};

  std::unique_ptr<test::TcpRelay> relay_;
};

// The connection is closed under a statement: the operation fails with one
// reason and the loss, what was not committed is not stored, what was
// committed is stored once, and the next operation, on a new connection,
// is stored.
TEST_F(NetworkCutTest, CutMidStatementThenDroppedFailsOnceAndTheNextOperationIsStored) {
  using Cut = test::TcpRelay::Cut;
  const TDateTime before = At(2008, 1, 1, 8, 0, 0);
  const std::string kKnown = "KNOWN|2008-01-01 08:00:00";
  const TDateTime now = At(2008, 5, 1, 13, 50, 0);
  const struct {
    const char* name;
    const char* marker;
    Cut cut;
    std::function<void(TPostgresRecordStore&)> operation;
    std::vector<std::string> rooms;    // T_Room afterwards
    std::vector<std::string> journal;  // rooms of T_IssueCardRecord afterwards
  } cases[] = {
      {"new room, its commit cut",
       "COMMIT",
       Cut::kStatement,
       [&](TPostgresRecordStore& store) { store.UpdateRoom("R1", now); },
       {kKnown},
       {}},
      {"known room, its update cut",
       "update T_Room",
       Cut::kStatement,
       [&](TPostgresRecordStore& store) { store.UpdateRoom("KNOWN", now); },
       {kKnown},
       {}},
      {"journal row cut",
       "insert into T_IssueCardRecord",
       Cut::kStatement,
       [&](TPostgresRecordStore& store) { store.AddIssueCardRecord(Record("R2")); },
       {kKnown},
       {}},
      // The server committed; only its answer was lost: stored once, and
      // not sent again.
      {"new room, the answer to its commit cut",
       "COMMIT",
       Cut::kAnswer,
       [&](TPostgresRecordStore& store) { store.UpdateRoom("R3", now); },
       {kKnown, "R3|2008-05-01 13:50:00"},
       {}},
      {"journal row, its answer cut",
       "insert into T_IssueCardRecord",
       Cut::kAnswer,
       [&](TPostgresRecordStore& store) { store.AddIssueCardRecord(Record("R4")); },
       {kKnown},
       {"R4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    database_ = Server().NewDatabase();
    auto store = RelayedStore();
    store->UpdateRoom("KNOWN", before);
    log_entries_.New();

    std::future<void> running = RunCut(c.marker, c.cut, [&] { c.operation(*store); });
    relay_->Drop();
    ASSERT_TRUE(Returns(running, kPromptly));

    EXPECT_EQ(Rooms(), c.rooms);
    EXPECT_EQ(JournalRooms(), c.journal);
    const std::vector<std::string> lines = log_entries_.New();
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("server closed the connection"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], Utf8ToLocal("门锁记录库连接中断: ") + RelayUri());

    // The network is back: the next operation connects again and is stored.
    store->UpdateRoom("R9", now);
    EXPECT_EQ(store->GetLastCheckInTime("R9"), now);
    EXPECT_EQ(log_entries_.New(),
              (std::vector<std::string>{Utf8ToLocal("门锁记录库重新连接成功: ") + RelayUri(),
                                        Utf8ToLocal("新建房间R9")}));
  }
}

// A copy card's look-up cut under it: the look-up is made again on a new
// connection, so the card gets the room's stored time and the room no
// second row; a room with no row gets one.
TEST_F(NetworkCutTest, CopyCardLookUpCutThenDroppedIsMadeAgainOnANewConnection) {
  using Cut = test::TcpRelay::Cut;
  const TDateTime stored = At(2008, 1, 1, 8, 0, 0);
  const TDateTime now = At(2008, 5, 1, 13, 50, 0);
  auto store = RelayedStore();
  store->UpdateRoom("KNOWN", stored);
  const struct {
    const char* room;
    const char* marker;
    Cut cut;
    TDateTime start;
    bool inserted;
  } cases[] = {
      {"KNOWN", "to_char(", Cut::kStatement, stored, false},
      {"KNOWN", "to_char(", Cut::kAnswer, stored, false},
      {"NEW", "to_char(", Cut::kStatement, now, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.room) + (c.cut == Cut::kAnswer ? ", answer cut" : ""));
    log_entries_.New();
    TDoorlockRecordManager::RoomStart start;
    std::future<void> running =
        RunCut(c.marker, c.cut, [&] { start = store->GetOrInsertRoom(c.room, now); });
    relay_->Drop();
    ASSERT_TRUE(Returns(running, kPromptly));
    EXPECT_EQ(start.LastCheckInTime, c.start);
    EXPECT_EQ(start.Inserted, c.inserted);
    const std::vector<std::string> lines = log_entries_.New();
    ASSERT_GE(lines.size(), 3u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[1], Utf8ToLocal("门锁记录库连接中断: ") + RelayUri());
    EXPECT_EQ(lines[2], Utf8ToLocal("门锁记录库重新连接成功: ") + RelayUri());
  }
  EXPECT_EQ(Rooms(),
            (std::vector<std::string>{"KNOWN|2008-01-01 08:00:00", "NEW|2008-05-01 13:50:00"}));
}

// The network comes back before the store gives up: the operation goes on
// where it stopped and is done exactly once, with nothing logged but its
// own new room.
TEST_F(NetworkCutTest, CutMidStatementThenResumedCompletesOnce) {
  using Cut = test::TcpRelay::Cut;
  const TDateTime now = At(2008, 5, 1, 13, 50, 0);
  auto store = RelayedStore();
  store->UpdateRoom("KNOWN", At(2008, 1, 1, 8, 0, 0));
  const struct {
    const char* name;
    const char* marker;
    Cut cut;
    std::function<void()> operation;
    std::vector<std::string> log;  // UTF-8
  } cases[] = {
      {"new room, its commit held",
       "COMMIT",
       Cut::kStatement,
       [&] { store->UpdateRoom("R1", now); },
       {"新建房间R1"}},
      {"new room, the answer to its commit held",
       "COMMIT",
       Cut::kAnswer,
       [&] { store->UpdateRoom("R2", now); },
       {"新建房间R2"}},
      {"known room, its update held",
       "update T_Room",
       Cut::kStatement,
       [&] { store->UpdateRoom("KNOWN", now); },
       {}},
      {"copy card's insert held",
       "insert into T_Room",
       Cut::kStatement,
       [&] { EXPECT_TRUE(store->GetOrInsertRoom("R3", now).Inserted); },
       {"新建房间R3"}},
      {"journal row held",
       "insert into T_IssueCardRecord",
       Cut::kStatement,
       [&] { store->AddIssueCardRecord(Record("R4")); },
       {}},
      {"journal row, its answer held",
       "insert into T_IssueCardRecord",
       Cut::kAnswer,
       [&] { store->AddIssueCardRecord(Record("R5")); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_entries_.New();
    std::future<void> running = RunCut(c.marker, c.cut, c.operation);
    relay_->Resume();
    ASSERT_TRUE(Returns(running, kPromptly));
    std::vector<std::string> log;
    for (const std::string& line : c.log) log.push_back(Utf8ToLocal(line));
    EXPECT_EQ(log_entries_.New(), log);
  }
  EXPECT_EQ(Rooms(),
            (std::vector<std::string>{"KNOWN|2008-05-01 13:50:00", "R1|2008-05-01 13:50:00",
                                      "R2|2008-05-01 13:50:00", "R3|2008-05-01 13:50:00"}));
  EXPECT_EQ(JournalRooms(), (std::vector<std::string>{"R4", "R5"}));
  EXPECT_EQ(relay_->Accepted(), 1);  // all on the one connection
}

// The network stays silent (the relay's side still acknowledges, as a hung
// server's would): the store gives the statement up after its answer wait,
// which the URI's keepalives set (1 + 1 * 1 s here), and the operations
// right after fail at once instead of waiting as long again.
TEST_F(NetworkCutTest, SilentPastTheAnswerWaitFailsTheOperationAndStoresNothing) {
  const std::string keepalives = "?keepalives_idle=1&keepalives_interval=1&keepalives_count=1";
  auto store = RelayedStore(keepalives);
  const std::string uri = RelayUri(keepalives);
  log_entries_.New();

  std::future<void> running = RunCut("COMMIT", test::TcpRelay::Cut::kStatement,
                                     [&] { store->UpdateRoom("R1", At(2008, 5, 1, 13, 50, 0)); });
  ASSERT_TRUE(Returns(running, std::chrono::seconds(60)));
  store->AddIssueCardRecord(Record("R1"));
  EXPECT_EQ(log_entries_.New(),
            (std::vector<std::string>{Utf8ToLocal("门锁记录库2秒内没有应答"),
                                      Utf8ToLocal("门锁记录库连接中断: ") + uri,
                                      Utf8ToLocal("门锁记录库未打开: ") + uri}));
  // The held transaction ends with its connection, uncommitted.
  relay_->Drop();
  EXPECT_EQ(Rooms(), std::vector<std::string>{});
  EXPECT_EQ(JournalRooms(), std::vector<std::string>{});
}

// ---- The --store value -------------------------------------------------------------

TEST(StoreUrlTest, ChoicesAndRefusals) {
  using Kind = RecordStoreChoice::Kind;
  const struct {
    const char* url;
    Kind kind;          // when accepted
    const char* error;  // part of the error; null when accepted
  } cases[] = {
      {"sqlite:/var/lib/kq/Client.db", Kind::kSqlite, nullptr},
      {"sqlite:desk.db", Kind::kSqlite, nullptr},
      {"postgresql://kqdesk@db.hotel.lan:5432/doorlock", Kind::kPostgresql, nullptr},
      {"postgres://kqdesk@db/doorlock?sslmode=require", Kind::kPostgresql, nullptr},
      {"postgresql://kqdesk@[::1]:5432/doorlock", Kind::kPostgresql, nullptr},
      {"sqlite:", Kind::kDefault, "needs a file path"},
      {"Client.db", Kind::kDefault, "invalid value for --store"},
      {"mysql://kqdesk@db/doorlock", Kind::kDefault, "invalid value for --store"},
      {"postgresql://kqdesk:Sesame42@db/doorlock", Kind::kDefault, "must not hold a password"},
      {"postgresql://kqdesk:@db/doorlock", Kind::kDefault, "must not hold a password"},
      {"postgresql://db/doorlock?user=kqdesk&password=Sesame42", Kind::kDefault,
       "must not hold a password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = ParseStoreUrl(c.url);
    if (c.error == nullptr) {
      ASSERT_TRUE(std::holds_alternative<RecordStoreChoice>(parsed));
      EXPECT_EQ(std::get<RecordStoreChoice>(parsed).kind, c.kind);
      EXPECT_EQ(std::get<RecordStoreChoice>(parsed).location,
                c.kind == Kind::kSqlite ? std::string(c.url).substr(7) : c.url);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
      const std::string& error = std::get<std::string>(parsed);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_EQ(error.find("Sesame42"), std::string::npos) << error;
    }
  }
}

TEST(StoreUrlTest, UriWithoutPassword) {
  const struct {
    const char* uri;
    const char* shown;
  } cases[] = {
      {"postgresql://kqdesk@db:5432/doorlock", "postgresql://kqdesk@db:5432/doorlock"},
      {"postgresql://kqdesk:Sesame42@db:5432/doorlock", "postgresql://kqdesk@db:5432/doorlock"},
      {"postgresql://db/doorlock?password=Sesame42", "postgresql://db/doorlock"},
      {"postgresql://db/x?sslmode=require&password=Sesame42&connect_timeout=3",
       "postgresql://db/x?sslmode=require&connect_timeout=3"},
      {"postgresql://u:p@w@db/x", "postgresql://u@db/x"},
      {"postgresql://db/x?passwordless=1", "postgresql://db/x?passwordless=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UriWithoutPassword(c.uri), c.shown) << c.uri;
    EXPECT_FALSE(UriHasPassword(c.shown)) << c.shown;
  }
}

}  // namespace
}  // namespace kq
