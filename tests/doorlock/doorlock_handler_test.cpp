// Door-lock requests end to end: a real loopback client, the request
// listener, TDoorlockMessageHandler with the issue rules, a recording device,
// a real Client.db and a real log file.
#include "doorlock/DoorlockMessageHandler.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "doorlock/CardIssuer.h"
#include "doorlock/SqliteRecordStore.h"
#include "log/LogFile.h"
#include "net/RequestListener.h"
#include "settings/SysOption.h"
#include "support/FakeDoorlock.h"
#include "support/SqliteRows.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq {
namespace {

using test::FakeDoorlock;
using test::Rows;
using test::StoreWatchingDoorlock;

// Every response the handler writes ends with this one zero byte, so the expected replies append
// it and are then compared byte for byte.
const std::string kNul(1, '\0');

// Parses a time such as "2008-05-01 14:00:00" for comparison with the times the device receives.
TDateTime At(const char* text) { return StrToDateTime(text); }

// A response in UTF-8 with its zero byte; the message is given in UTF-8.
std::string Response(const std::string& code, const std::string& message,
                     const std::string& card_no) {
  // The RequestID element is always left empty, and the message and card number are placed as
  // given. For example, Response("200", "发卡成功", "1234") is the reply IssueCardExample expects for
  // card 1234.
  return "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
         "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + card_no +
         "</CardNo></DoorResponse>" + kNul;
}

// An issue request: building 01, floor 02, room 03 (key "010203"), check-in
// 2008-05-01 14:00:00, check-out 2008-05-03 12:00:00, unless changed.
struct IssueRequest {
  // The eleventh child. "0" issues an original card; any text that CopyFlagValue accepts, such as
  // "1" or "TRUE", asks for a copy.
  std::string copy = "0";
  std::string check_in_date = "2008-05-01";
  std::string check_in_time = "14:00:00";
  std::string check_out_date = "2008-05-03";
  std::string check_out_time = "12:00:00";
  std::string type = "IssueCard";
  std::string guest = "张三";

  // Writes the children in this order: an unused "x", register id "R-77", building, floor, room,
  // guest, check-in date and time, then check-out date and time, then the copy flag. The tests
  // expect the device to get the three codes separately, and the store to key the room as
  // "010203", the three codes joined. Only the type attribute and the children are checked, so the
  // root element's name does not matter.
  std::string Line() const {
    return "<Req type=\"" + type + "\"><V>x</V><V>R-77</V><V>01</V><V>02</V><V>03</V><V>" + guest +
           "</V><V>" + check_in_date + "</V><V>" + check_in_time + "</V><V>" + check_out_date +
           "</V><V>" + check_out_time + "</V><V>" + copy + "</V></Req>";
  }
};

// Everything shares one temporary directory. Members are built in declaration order, so dir_ comes
// before the files placed in it, and listener_ comes last because its factory uses the members
// above it. The factory reads log_, sys_option_, issuer_ and the device at the time it builds a
// handler. This is why tests can swap the issuer or the device between requests.
class DoorlockRequestTest : public ::testing::Test {
 protected:
  // The store is opened before the listener starts, so the first request finds Client.db. Port 0
  // lets the system pick a free port. The final call drains the store's creation entry, so tests
  // see only the entries written by requests.
  void SetUp() override {
    store_->Open();
    listener_.Activate(0);
    NewLogEntries();
  }

  // Sends one line to the listener's bound port and returns the bytes received and whether the
  // server closed the connection.
  test::Reply Send(const std::string& line) { return test::Request(listener_.BoundPort(), line); }

  // Log entries written since the last call.
  std::vector<std::string> NewLogEntries() { return log_entries_.New(); }

  // Returns each row as "RoomNo|LastCheckInTime". A NULL time shows as nothing after the bar, as
  // in "010203|".
  std::vector<std::string> RoomRows() {
    return Rows(store_->DatabasePath, "select RoomNo, LastCheckInTime from T_Room");
  }
  // Returns all ten journal columns of each row joined by '|', in the order the expectations spell
  // them.
  std::vector<std::string> JournalRows() {
    return Rows(store_->DatabasePath,
                "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
                "CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord");
  }

  // The listener's factory reads the device through HandlerDevice, so both the swap and the read
  // are done under mutex_. A null device is allowed and makes every operation fail without a call.
  void SetHandlerDevice(std::shared_ptr<TBaseDoorlock> device) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_device_ = std::move(device);
  }
  std::shared_ptr<TBaseDoorlock> HandlerDevice() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handler_device_;
  }

  // A fixed clock handed to every issuer. With DelayMinutes 10 and the store on, a new card starts
  // at 09:00 less 10 minutes, which is "2024-03-10 08:50:00".
  const TDateTime now_ = At("2024-03-10 09:00:00");
  test::TempDir dir_;
  std::shared_ptr<TLogFile> log_ = std::make_shared<TLogFile>(dir_.File("20240310.LOG"));
  std::shared_ptr<TSysOption> sys_option_ = std::make_shared<TSysOption>(dir_.File("Option.ini"));
  // The trailing "/" matters because the store appends "Client.db" to the directory it is given.
  std::shared_ptr<TSqliteRecordStore> store_ =
      std::make_shared<TSqliteRecordStore>(dir_.path() + "/", log_);
  std::shared_ptr<TCardIssuer> issuer_ =
      std::make_shared<TCardIssuer>(sys_option_, store_, [this] { return now_; });
  std::shared_ptr<FakeDoorlock> device_ = std::make_shared<FakeDoorlock>();
  // Remembers how far the log has been read, so New returns only the entries written since the
  // last call.
  test::LogCursor log_entries_{log_->FileName};
  std::mutex mutex_;
  std::shared_ptr<TBaseDoorlock> handler_device_ = device_;  // guarded by mutex_
  // Builds one TDoorlockMessageHandler from the fixture's current members each time the listener
  // asks for a handler.
  TRequestListener listener_{[this] {
    return std::make_unique<TDoorlockMessageHandler>(log_, sys_option_, issuer_, HandlerDevice());
  }};
};

// With the options as the fresh Option.ini leaves them, the requested times go to the device
// unchanged. Both start times are equal, both end times are equal, and the card number from the
// device is echoed in a 200 response.
TEST_F(DoorlockRequestTest, IssueCardExample) {
  device_->Answer(true, 1234);
  const IssueRequest request;
  const test::Reply reply = Send(request.Line());

  // One request gets one response, after which the server closes the connection.
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, Response("200", "发卡成功", "1234"));
  const auto calls = device_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].register_id, "R-77");
  EXPECT_EQ(calls[0].building, "01");
  EXPECT_EQ(calls[0].floor, "02");
  EXPECT_EQ(calls[0].room, "03");
  // The guest name arrives in UTF-8 and reaches the device in the local encoding.
  EXPECT_EQ(calls[0].guest, Utf8ToLocal("张三"));
  EXPECT_EQ(calls[0].start1, At("2008-05-01 14:00:00"));
  EXPECT_EQ(calls[0].start2, calls[0].start1);
  EXPECT_EQ(calls[0].end1, At("2008-05-03 12:00:00"));
  EXPECT_EQ(calls[0].end2, calls[0].end1);
  EXPECT_FALSE(calls[0].copy);

  // Four entries, in order: the received text, which is a header, CRLF and the request in the
  // local encoding; then the 执行操作-> entry; then the room's result; then the closing entry.
  EXPECT_EQ(NewLogEntries(),
            (std::vector<std::string>{
                Utf8ToLocal("收到消息: ") + "\r\n" + ToLocalText(DecodeUtf8(request.Line())),
                Utf8ToLocal("执行操作->"), Utf8ToLocal("房间(03)发卡成功"),
                Utf8ToLocal("完成一次操作")}));
  // The local store is off: T_Room is neither read nor written.
  EXPECT_TRUE(RoomRows().empty());
  // SaveDoorlockRecord is never set in this test, and no journal row appears.
  EXPECT_TRUE(JournalRows().empty());
}

// The start and end times written on the card, the rows of the record store
// and the response, for the settings and the request's copy flag.
TEST_F(DoorlockRequestTest, IssueRulesTable) {
  // The issue rules are all read from the rows below. Without the store, start is check-in less
  // DelayMinutes and end is check-out plus DelayMinutes2: with 10 and 30, 14:00 becomes 13:50 and
  // 12:00 becomes 12:30; with -5 and -60, the times are 14:05 and 11:00. With the store on, a new
  // card starts at now_ less the delay and writes that time to the room, unless the device
  // refuses. A copy card reuses the room's stored time, ignoring the delay. If the room has no
  // time, now_ less the delay is inserted as a new row.
  const struct Case {
    const char* name;
    // The minutes taken from the start and added to the end.
    int delay, delay2;
    // native_db turns T_Room on, and save_record turns the journal on.
    bool native_db, save_record;
    std::string copy;
    const char* stored_room_time;  // T_Room's row for 010203 beforehand, or null
    // What the fake device answers; it reports card 77 either way.
    bool device_ok;
    const char* start;  // written on the card
    const char* end;
    std::vector<std::string> rooms_after;
    const char* journal_card_no;         // null: no journal row
    std::vector<std::string> store_log;  // entries between 执行操作-> and the result
  } cases[] = {
      {"delays shift the requested times",
       10,
       30,
       false,
       false,
       "0",
       nullptr,
       true,
       "2008-05-01 13:50:00",
       "2008-05-03 12:30:00",
       {},
       nullptr,
       {}},
      {"negative delays",
       -5,
       -60,
       false,
       false,
       "0",
       nullptr,
       true,
       "2008-05-01 14:05:00",
       "2008-05-03 11:00:00",
       {},
       nullptr,
       {}},
      {"store on, new card: now less the delay, stored for the room",
       10,
       0,
       true,
       false,
       "0",
       nullptr,
       true,
       "2024-03-10 08:50:00",
       "2008-05-03 12:00:00",
       {"010203|2024-03-10 08:50:00"},
       nullptr,
       {"新建房间010203"}},
      {"store on, new card replaces the room's time",
       0,
       0,
       true,
       false,
       "0",
       "2024-01-01 10:00:00",
       true,
       "2024-03-10 09:00:00",
       "2008-05-03 12:00:00",
       {"010203|2024-03-10 09:00:00"},
       nullptr,
       {}},
      {"store on, new card refused: the room's time stays, the journal gets the number",
       0,
       0,
       true,
       true,
       "0",
       "2024-01-01 10:00:00",
       false,
       "2024-03-10 09:00:00",
       "2008-05-03 12:00:00",
       {"010203|2024-01-01 10:00:00"},
       "77",
       {}},
      {"store on, copy card reuses the room's time",
       10,
       0,
       true,
       false,
       "1",
       "2024-01-01 10:00:00",
       true,
       "2024-01-01 10:00:00",
       "2008-05-03 12:00:00",
       {"010203|2024-01-01 10:00:00"},
       nullptr,
       {}},
      {"store on, copy card for a room without time: added before the device call",
       10,
       0,
       true,
       true,
       "TRUE",
       nullptr,
       true,
       "2024-03-10 08:50:00",
       "2008-05-03 12:00:00",
       {"010203|2024-03-10 08:50:00"},
       "77",
       {"新建房间010203"}},
      {"store on, copy card for a room whose time is empty: a second row",
       0,
       0,
       true,
       false,
       "true",
       "",
       true,
       "2024-03-10 09:00:00",
       "2008-05-03 12:00:00",
       {"010203|", "010203|2024-03-10 09:00:00"},
       nullptr,
       {"新建房间010203"}},
      {"store off, copy card: the requested time",
       10,
       0,
       false,
       true,
       "1",
       "2024-01-01 10:00:00",
       true,
       "2008-05-01 13:50:00",
       "2008-05-03 12:00:00",
       {"010203|2024-01-01 10:00:00"},
       "77",
       {}},
  };
  // Each case gets its own directory and a freshly opened store, so T_Room starts with only the
  // seeded row. All four options are set in every case, so no case inherits another's settings.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    sys_option_->DelayMinutes.Set(c.delay);
    sys_option_->DelayMinutes2.Set(c.delay2);
    sys_option_->UseNativeDoorlockDb.Set(c.native_db);
    sys_option_->SaveDoorlockRecord.Set(c.save_record);
    // Opening a new Client.db writes a creation entry. NewLogEntries below drains that entry
    // before the request.
    store_ = std::make_shared<TSqliteRecordStore>(dir.path() + "/", log_);
    store_->Open();
    // The issuer keeps the store it was built with, so it must be rebuilt after store_ is
    // replaced.
    issuer_ = std::make_shared<TCardIssuer>(sys_option_, store_, [this] { return now_; });
    if (c.stored_room_time != nullptr) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(store_->DatabasePath.c_str(), &db), SQLITE_OK);
      // "2024-01-01 10:00:00" yields insert into T_Room values('010203', '2024-01-01 10:00:00'),
      // while an empty text yields NULL rather than ''.
      const std::string insert = std::string("insert into T_Room values('010203', ") +
                                 (*c.stored_room_time ? "'" + std::string(c.stored_room_time) + "'"
                                                      : std::string("NULL")) +
                                 ")";
      EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    // What the room's stored time is when the device is called.
    auto device = std::make_shared<FakeDoorlock>();
    // The response and the journal carry 77 even when the device refuses, as the 500 response
    // below shows.
    device->Answer(c.device_ok, 77);
    SetHandlerDevice(device);
    NewLogEntries();

    IssueRequest request;
    request.copy = c.copy;
    const test::Reply reply = Send(request.Line());

    EXPECT_EQ(reply.bytes,
              c.device_ok ? Response("200", "发卡成功", "77") : Response("500", "发卡失败", "77"));
    const auto calls = device->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(FormatDateTime(calls[0].start1), c.start);
    EXPECT_EQ(FormatDateTime(calls[0].end1), c.end);
    // Every copy text in this table other than "0" is one that CopyFlagValue treats as true.
    EXPECT_EQ(calls[0].copy, c.copy != "0");
    EXPECT_EQ(RoomRows(), c.rooms_after);
    if (c.journal_card_no == nullptr) {
      EXPECT_TRUE(JournalRows().empty());
    } else {
      // The journal's CheckInTime is always the requested check-in less DelayMinutes, even when
      // the card's start comes from now_ or from the room. For example, the copy case for a room
      // without a time writes start "2024-03-10 08:50:00" and check-in "2008-05-01 13:50:00".
      const std::string check_in = FormatDateTime(At("2008-05-01 14:00:00").AddMinutes(-c.delay));
      // The journal row holds CardType 1 and IsCopy 1 or 0. The guest name reads back in UTF-8,
      // and the operating time is now_.
      EXPECT_EQ(JournalRows(), std::vector<std::string>{
                                   "R-77|" + std::string(c.journal_card_no) + "|010203|1|" +
                                   c.start + "|" + check_in + "|" + c.end + "|" +
                                   (c.copy != "0" ? "1" : "0") + "|" + "张三|2024-03-10 09:00:00"});
    }
    // Store entries, such as a new room, come between 执行操作-> and the result, so the store is
    // written before the result is logged.
    std::vector<std::string> expected_log = {
        Utf8ToLocal("收到消息: ") + "\r\n" + ToLocalText(DecodeUtf8(request.Line())),
        Utf8ToLocal("执行操作->")};
    for (const std::string& line : c.store_log) expected_log.push_back(Utf8ToLocal(line));
    expected_log.push_back(Utf8ToLocal(c.device_ok ? "房间(03)发卡成功" : "房间(03)发卡失败"));
    expected_log.push_back(Utf8ToLocal("完成一次操作"));
    EXPECT_EQ(NewLogEntries(), expected_log);
  }
}

// The watching device reads the room's stored time when the issue call arrives. Seeing "2024-03-10
// 08:50:00" there (09:00 less 10 minutes) shows the row is inserted before the call. The card then
// starts at that same time.
TEST_F(DoorlockRequestTest, CopyCardForANewRoomStoresItsTimeBeforeTheDeviceCall) {
  sys_option_->UseNativeDoorlockDb.Set(true);
  sys_option_->DelayMinutes.Set(10);
  auto device = std::make_shared<StoreWatchingDoorlock>(store_);
  SetHandlerDevice(device);
  IssueRequest request;
  request.copy = "1";
  Send(request.Line());
  EXPECT_EQ(FormatDateTime(device->room_time_at_issue), "2024-03-10 08:50:00");
  EXPECT_EQ(device->Calls().at(0).start1, device->room_time_at_issue);
}

// The store does not add missing tables to a file that already exists, so every statement fails
// and is logged. The reply is still the 200 response for card 5.
TEST_F(DoorlockRequestTest, RecordStoreErrorsAreLoggedAndChangeNothingInTheAnswer) {
  // A Client.db without the tables: every statement fails.
  test::TempDir dir;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("Client.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "create table Other(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  store_ = std::make_shared<TSqliteRecordStore>(dir.path() + "/", log_);
  // Open on an existing file adds no tables, so this store keeps the single Other table.
  store_->Open();
  issuer_ = std::make_shared<TCardIssuer>(sys_option_, store_, [this] { return now_; });
  sys_option_->UseNativeDoorlockDb.Set(true);
  sys_option_->SaveDoorlockRecord.Set(true);
  device_->Answer(true, 5);
  NewLogEntries();

  IssueRequest request;
  request.copy = "1";
  EXPECT_EQ(Send(request.Line()).bytes, Response("200", "发卡成功", "5"));
  // No stored time could be read: the copy card starts now.
  EXPECT_EQ(device_->Calls().at(0).start1, now_);
  const auto entries = NewLogEntries();
  const auto count = [&](const std::string& text) {
    return std::count(entries.begin(), entries.end(), text);
  };
  EXPECT_EQ(count("no such table: T_Room"), 2);  // the select, then the insert
  EXPECT_EQ(count("no such table: T_IssueCardRecord"), 1);
  EXPECT_EQ(count(Utf8ToLocal("新建房间010203")), 0);
  EXPECT_EQ(entries.back(), Utf8ToLocal("完成一次操作"));
}

// The table shows the rule. Any text that reads in full as a nonzero number is true, and
// surrounding blanks are allowed, as with " 1 ", "0.5" and "1e3". "true" in any letter case is
// true, but only with no blanks around it. Zero in any spelling is false, and so is every other
// text, such as "1x" or "0x10".
TEST_F(DoorlockRequestTest, CopyFlagValues) {
  const struct {
    const char* text;
    bool copy;
  } cases[] = {
      {"1", true},
      {"TRUE", true},
      {"true", true},
      {"tRuE", true},
      {"2", true},
      {"-1", true},
      {" 1 ", true},
      {"0.5", true},
      {"1e3", true},
      {"yes", false},
      {"0", false},
      {"FALSE", false},
      {"false", false},
      {"", false},
      {"00", false},
      {"-0.0", false},
      {"1x", false},
      {"true1", false},
      {"0x10", false},
      {".", false},
      // The child's text is kept as it stood: blanks make the word other text.
      {" true", false},
      {"true ", false},
      {" TRUE ", false},
      {"\ttrue", false},
      {" 0 ", false},
  };
  // The function is checked directly first. The three requests then show the handler passes the
  // child's text to it unchanged.
  for (const auto& c : cases) EXPECT_EQ(CopyFlagValue(c.text), c.copy) << "'" << c.text << "'";
  // And through a request.
  IssueRequest request;
  request.copy = "TRUE";
  Send(request.Line());
  request.copy = "yes";
  Send(request.Line());
  request.copy = " true";
  Send(request.Line());
  const auto calls = device_->Calls();
  // device_ keeps every call made during the test, so the three requests are calls 0 to 2.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[0].copy);
  EXPECT_FALSE(calls[1].copy);
  EXPECT_FALSE(calls[2].copy);
}

// ReadCard and EraseCard need no children. The type value " ReadCard\t" is still read as ReadCard,
// and the attribute name TYPE is still found, as the recorded operations show. A failed read
// answers card "0". An erase always answers "0", whatever number the device holds.
TEST_F(DoorlockRequestTest, ReadAndEraseNeedNoChildren) {
  const struct {
    const char* line;
    bool ok;
    int64_t card_no;
    std::string response;
    std::string result_log;  // UTF-8
  } cases[] = {
      {R"(<R type="ReadCard"/>)", true, 1234, Response("200", "读卡成功", "1234"),
       "读卡成功，卡号为：1234"},
      {R"(<R type="ReadCard"><a/><b/></R>)", true, -5, Response("200", "读卡成功", "-5"),
       "读卡成功，卡号为：-5"},
      // A failed read reports no number, whatever the device left.
      {R"(<R type=" ReadCard	"/>)", false, 99, Response("500", "读卡失败", "0"), "读卡失败"},
      // The erase texts carry a trailing blank in the response only.
      {R"(<R type="EraseCard"/>)", true, 99, Response("200", "注销卡成功 ", "0"), "注销卡成功"},
      {R"(<R TYPE="EraseCard"/>)", false, 99, Response("500", "注销卡失败 ", "0"), "注销卡失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Sets the success flag and the card number the fake reports on its next call.
    device_->Answer(c.ok, c.card_no);
    NewLogEntries();
    EXPECT_EQ(Send(c.line).bytes, c.response);
    const auto entries = NewLogEntries();
    // The four entries are: received, 执行操作->, the result, and the closing entry.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1], Utf8ToLocal("执行操作->"));
    EXPECT_EQ(entries[2], Utf8ToLocal(c.result_log));
    EXPECT_EQ(entries[3], Utf8ToLocal("完成一次操作"));
  }
  // Failed calls are recorded as well, so all five requests appear in order.
  EXPECT_EQ(device_->Operations(), (std::vector<std::string>{"ReadCard", "ReadCard", "ReadCard",
                                                             "EraseCard", "EraseCard"}));
}

// With no device, each operation answers 500 with card 0 and no call is made.
TEST_F(DoorlockRequestTest, WithoutDeviceEveryOperationFailsWithoutACall) {
  SetHandlerDevice(nullptr);
  // Turns the journal on, so the refused issue still leaves a row.
  sys_option_->SaveDoorlockRecord.Set(true);
  EXPECT_EQ(Send(IssueRequest().Line()).bytes, Response("500", "发卡失败", "0"));
  EXPECT_EQ(Send(R"(<R type="ReadCard"/>)").bytes, Response("500", "读卡失败", "0"));
  EXPECT_EQ(Send(R"(<R type="EraseCard"/>)").bytes, Response("500", "注销卡失败 ", "0"));
  EXPECT_TRUE(device_->Calls().empty());
  // The journal records the refused issue all the same.
  const auto journal = JournalRows();
  ASSERT_EQ(journal.size(), 1u);
  // The first 15 characters are register id, card number 0, room key and CardType 1.
  EXPECT_EQ(journal[0].substr(0, 15), "R-77|0|010203|1");
}

// Requests abandoned without response, and the log entries each leaves.
TEST_F(DoorlockRequestTest, FailuresWithoutResponse) {
  // Builds the default issue request with one field changed by the given function.
  const auto issue = [](auto change) {
    IssueRequest request;
    change(request);
    return request.Line();
  };
  // Text that is not XML, or an empty line, logs only the received entry. An unknown type (the
  // value is matched by case, so "issuecard" fails) or a missing type logs 执行操作-> and the closing
  // entry. The request with ten children (one fewer than Line writes) and the ones with an
  // unreadable date or time stop right after 执行操作->, with no closing entry.
  const struct {
    std::string line;
    std::vector<std::string> log_after_received;  // UTF-8
  } cases[] = {
      {"not xml <", {}},
      {"", {}},
      {R"(<R type="issuecard"/>)", {"执行操作->", "完成一次操作"}},
      {R"(<R/>)", {"执行操作->", "完成一次操作"}},
      {R"(<R type="IssueCard"><V/><V/><V/><V/><V/><V/><V>2008-05-01</V><V>14:00:00</V><V>2008-05-03</V><V>12:00:00</V></R>)",
       {"执行操作->"}},
      {issue([](IssueRequest& r) { r.check_in_date = "2008-02-30"; }), {"执行操作->"}},
      {issue([](IssueRequest& r) { r.check_in_date = ""; }), {"执行操作->"}},
      {issue([](IssueRequest& r) { r.check_out_time = "25:00:00"; }), {"执行操作->"}},
      {issue([](IssueRequest& r) { r.check_out_date = "2008/05/03"; }), {"执行操作->"}},
      {issue([](IssueRequest& r) { r.check_in_time = "14:00:00 pm"; }), {"执行操作->"}},
  };
  // The store and the journal are both on, so the checks at the end show that nothing was written
  // even though writing was allowed.
  sys_option_->UseNativeDoorlockDb.Set(true);
  sys_option_->SaveDoorlockRecord.Set(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    NewLogEntries();
    const test::Reply reply = Send(c.line);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "");
    const auto entries = NewLogEntries();
    ASSERT_EQ(entries.size(), 1 + c.log_after_received.size());
    const std::string received = Utf8ToLocal("收到消息: ") + "\r\n";
    // Only the header and CRLF are compared, because the rest quotes each request as received.
    EXPECT_EQ(entries[0].substr(0, received.size()), received);
    for (size_t i = 0; i < c.log_after_received.size(); ++i) {
      EXPECT_EQ(entries[i + 1], Utf8ToLocal(c.log_after_received[i]));
    }
  }
  // Neither the device nor the store was touched.
  EXPECT_TRUE(device_->Calls().empty());
  EXPECT_TRUE(RoomRows().empty());
  EXPECT_TRUE(JournalRows().empty());
}

// Short forms are accepted: one-digit month, day and hour, a missing seconds field, surrounding
// blanks, and an empty time, which reads as midnight. With the options unset, start1 shows exactly
// how each form was read.
TEST_F(DoorlockRequestTest, DatesAndTimesInTheirShortForms) {
  const struct {
    const char* date;
    const char* time;
    const char* read_as;
  } cases[] = {
      {"2008-5-1", "9:05", "2008-05-01 09:05:00"},
      {" 2008-05-01", "14:00:00 ", "2008-05-01 14:00:00"},
      {"2008-05-01", "", "2008-05-01 00:00:00"},
      {"2024-02-29", "23:59:59", "2024-02-29 23:59:59"},
  };
  for (const auto& c : cases) {
    IssueRequest request;
    request.check_in_date = c.date;
    request.check_in_time = c.time;
    Send(request.Line());
    // Stops the case if the request was rejected and never reached the device.
    ASSERT_FALSE(device_->Calls().empty()) << c.date << " " << c.time;
    EXPECT_EQ(FormatDateTime(device_->Calls().back().start1), c.read_as);
  }
}

}  // namespace
}  // namespace kq
