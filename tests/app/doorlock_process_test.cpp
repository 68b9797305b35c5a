// kqinterface in door-lock mode as a whole: a real headless process on a
// temporary data directory, requests over loopback TCP, the simulated
// encoder or a device module loaded with --device-lib, and a real Client.db.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/LogFile.h"
#include "support/SimEncoderFiles.h"
#include "support/SqliteRows.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq::test {
namespace {

const std::string kStart = "门锁接口监听服务器已经启动...\n";
const std::string kStop = "接口监听服务器已经停止。\n";
const std::string kNul(1, '\0');

std::string Response(const std::string& code, const std::string& message,
                     const std::string& card_no) {
  return "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
         "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + card_no +
         "</CardNo></DoorResponse>" + kNul;
}

std::string Issue(const std::string& room, const std::string& copy) {
  return "<Req type=\"IssueCard\"><V/><V>REG-1</V><V>01</V><V>02</V><V>" + room +
         "</V><V>李四</V><V>2008-05-01</V><V>14:00:00</V><V>2008-05-03</V><V>12:00:00</V><V>" +
         copy + "</V></Req>";
}
const std::string kRead = R"(<Req type="ReadCard"/>)";
const std::string kErase = R"(<Req type="EraseCard"/>)";

int CountRows(const std::string& db_path, const std::string& table) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    const std::string query = "select count(*) from " + table;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

class DoorlockServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The member port is taken by nobody; the door-lock port is the one served.
    WriteOptionIni(dir.path(), FreePort(),
                   "DoorlockPortNo=" + std::to_string(port) +
                       "\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
  }
  std::string TodaysLog() const {
    return ReadFile(TLogFile::FileNameFor(dir.path(), std::time(nullptr)));
  }

  TempDir dir;
  uint16_t port = FreePort();
};

TEST_F(DoorlockServerTest, SimulatedEncoderIssuesReadsAndErasesAcrossARestart) {
  {
    ServerProcess server(dir.path(), port, {"--mode", "doorlock", "--device", "sim"});
    port = server.port();  // the port served, and now in Option.ini
    EXPECT_TRUE(server.process().WaitForStdout(kStart));
    EXPECT_EQ(Request(port, Issue("03", "0")).bytes, Response("200", "发卡成功", "1"));
    EXPECT_EQ(Request(port, kRead).bytes, Response("200", "读卡成功", "1"));
    EXPECT_EQ(Request(port, Issue("03", "1")).bytes, Response("200", "发卡成功", "2"));
    EXPECT_EQ(Request(port, kErase).bytes, Response("200", "注销卡成功 ", "0"));
    EXPECT_EQ(Request(port, kRead).bytes, Response("500", "读卡失败", "0"));
    EXPECT_EQ(Request(port, kErase).bytes, Response("500", "注销卡失败 ", "0"));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(WithoutStartLine(server.process().Stdout()), kStart + kStop);
  }
  // Created at the first start; one room row, one journal row per issue.
  EXPECT_EQ(CountRows(dir.File("Client.db"), "T_Room"), 1);
  EXPECT_EQ(CountRows(dir.File("Client.db"), "T_IssueCardRecord"), 2);

  // A restart goes on with the next number.
  ServerProcess again(dir.path(), port, {"--mode", "doorlock", "--device", "sim"});
  port = again.port();
  EXPECT_EQ(Request(port, Issue("04", "0")).bytes, Response("200", "发卡成功", "3"));
  // kqclient sends any request with raw and exits 0 for "200".
  const RunResult client =
      test::Run(BinaryPath("kqclient"), {"--port", std::to_string(port), "raw", kRead});
  EXPECT_EQ(client.exit_code, 0) << client.err;
  EXPECT_NE(client.out.find("<CardNo>3</CardNo>"), std::string::npos) << client.out;
  EXPECT_EQ(again.Stop(), 0);

  const std::string log = TodaysLog();
  for (const char* entry : {"执行操作->", "房间(03)发卡成功", "读卡成功，卡号为：1", "注销卡成功",
                            "新建房间010203", "完成一次操作"}) {
    EXPECT_NE(log.find(Utf8ToLocal(entry)), std::string::npos) << entry;
  }
}

// Copy cards for a room never stored, all at once, to one desk or to two
// desks sharing one Client.db: the first adds the room, every card gets its
// time, and the room is logged as new once.
TEST_F(DoorlockServerTest, CopyCardsRacingForANewRoomLeaveOneRoomRow) {
  constexpr int kCards = 24;
  for (const int desks : {1, 2}) {
    SCOPED_TRACE(std::to_string(desks) + " desk(s)");
    TempDir dirs[2];
    const std::string db = dirs[0].File("Client.db");
    std::vector<std::unique_ptr<ServerProcess>> servers;
    std::vector<uint16_t> ports;
    for (int i = 0; i < desks; ++i) {
      const uint16_t desk_port = FreePort();
      WriteOptionIni(
          dirs[i].path(), FreePort(),
          "DoorlockPortNo=" + std::to_string(desk_port) +
              "\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
      servers.push_back(std::make_unique<ServerProcess>(
          dirs[i].path(), desk_port,
          std::vector<std::string>{"--mode", "doorlock", "--device", "sim", "--store",
                                   "sqlite:" + db}));
      ports.push_back(servers.back()->port());
    }
    for (const Reply& reply :
         RequestsAtOnce(ports, std::vector<std::string>(kCards, Issue("03", "1")))) {
      EXPECT_NE(reply.bytes.find("<ResultCode>200</ResultCode>"), std::string::npos) << reply.bytes;
    }
    for (auto& server : servers) EXPECT_EQ(server->Stop(), 0);

    const std::vector<std::string> rooms = Rows(db, "select RoomNo, LastCheckInTime from T_Room");
    ASSERT_EQ(rooms.size(), 1u) << testing::PrintToString(rooms);
    const std::string start = rooms[0].substr(rooms[0].find('|') + 1);
    EXPECT_EQ(Rows(db,
                   "select count(*), count(distinct LastCheckInTime), min(LastCheckInTime)"
                   " from T_IssueCardRecord"),
              std::vector<std::string>{std::to_string(kCards) + "|1|" + start});
    std::vector<std::string> on_cards;
    size_t new_room_lines = 0;
    for (int i = 0; i < desks; ++i) {
      const std::vector<std::string> times = SimEncoderStartTimes(dirs[i].path());
      on_cards.insert(on_cards.end(), times.begin(), times.end());
      for (const std::string& entry :
           LogEntries(TLogFile::FileNameFor(dirs[i].path(), std::time(nullptr)))) {
        new_room_lines += entry.find(Utf8ToLocal("新建房间")) != std::string::npos;
      }
    }
    EXPECT_EQ(on_cards, std::vector<std::string>(kCards, start));
    EXPECT_EQ(new_room_lines, 1u);
  }
}

// Killed again and again while it issues cards, the server leaves the
// encoder's state whole (the last card answered, or the one after it when the
// kill came after the save), and what an interrupted save left beside it is
// gone once the server has started again; numbers go on without a gap.
TEST_F(DoorlockServerTest, KilledWhileIssuingLeavesTheStateWholeAndNoTemporaryFile) {
  int64_t last = 0;  // the number in the state file
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ServerProcess server(dir.path(), port, {"--mode", "doorlock", "--device", "sim"});
    port = server.port();
    EXPECT_EQ(SimEncoderStateLeftovers(dir.path()), std::vector<std::string>{});

    std::mutex mutex;
    std::condition_variable answered_cv;
    int answered = 0;              // guarded by mutex
    int64_t highest_answered = 0;  // guarded by mutex
    std::atomic<bool> killed{false};
    std::thread issuer([&] {
      while (!killed.load()) {
        const std::string reply = Request(port, Issue("03", "0")).bytes;
        const size_t at = reply.find("<ResultCode>200</ResultCode><ResultMessage>");
        const size_t number = reply.find("<CardNo>");
        if (at == std::string::npos || number == std::string::npos) continue;
        std::lock_guard<std::mutex> lock(mutex);
        ++answered;
        highest_answered =
            std::max<int64_t>(highest_answered, std::stoll(reply.substr(number + 8)));
        answered_cv.notify_all();
      }
    });
    {
      // The kill lands somewhere in the issue after a number of answers
      // that varies per round.
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(answered_cv.wait_for(lock, std::chrono::seconds(20),
                                       [&] { return answered >= round % 4 + 1; }));
    }
    server.process().Signal(SIGKILL);
    server.process().Wait();
    killed = true;
    issuer.join();

    const std::string state = ReadFile(dir.File("SimDoorlock.ini"));
    const std::string prefix = "[SimDoorlock]\nLastCardNo=";
    ASSERT_EQ(state.substr(0, prefix.size()), prefix) << state;
    const int64_t saved = std::stoll(state.substr(prefix.size()));
    EXPECT_EQ(state,
              prefix + std::to_string(saved) + "\nCardOnEncoder=" + std::to_string(saved) + "\n");
    EXPECT_GE(saved, highest_answered);
    EXPECT_LE(saved, highest_answered + 1);
    EXPECT_GT(saved, last);
    last = saved;
  }

  ServerProcess again(dir.path(), port, {"--mode", "doorlock", "--device", "sim"});
  EXPECT_EQ(SimEncoderStateLeftovers(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(Request(again.port(), Issue("03", "0")).bytes,
            Response("200", "发卡成功", std::to_string(last + 1)));
  EXPECT_EQ(again.Stop(), 0);
  EXPECT_EQ(SimEncoderStateLeftovers(dir.path()), std::vector<std::string>{});
}

TEST_F(DoorlockServerTest, WithoutDeviceEveryRequestFails) {
  ServerProcess server(dir.path(), port, {"--mode", "doorlock"});
  EXPECT_EQ(Request(server.port(), Issue("03", "0")).bytes, Response("500", "发卡失败", "0"));
  EXPECT_EQ(Request(server.port(), kRead).bytes, Response("500", "读卡失败", "0"));
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(DoorlockServerTest, DeviceModuleIsDrivenEndToEnd) {
  const std::string record = dir.File("module-calls.txt");
  ServerProcess server(dir.path(), port,
                       {"--mode", "doorlock", "--device-lib", FAKE_LOCK_MODULE_PATH}, true,
                       {"FAKE_LOCK_RECORD=" + record, "FAKE_LOCK_NEXT_CARD=9000000001"});
  EXPECT_EQ(Request(server.port(), Issue("03", "0")).bytes,
            Response("200", "发卡成功", "9000000001"));
  EXPECT_EQ(Request(server.port(), kRead).bytes, Response("200", "读卡成功", "9000000001"));
  EXPECT_EQ(Request(server.port(), kErase).bytes, Response("200", "注销卡成功 ", "0"));
  EXPECT_EQ(server.Stop(), 0);

  // The store is on: the card starts now less DelayMinutes (0), not at the
  // requested check-in, so only the date's form is checked for the start.
  const std::string calls = ReadFile(record);
  EXPECT_EQ(calls.find("start|" + dir.path() + "/"), 0u) << calls;
  const size_t issue = calls.find("issue_card|REG-1|01|02|03|李四|");
  ASSERT_NE(issue, std::string::npos) << calls;
  EXPECT_NE(calls.find("|2008-05-03 12:00:00|2008-05-03 12:00:00|0\n", issue), std::string::npos)
      << calls;
  EXPECT_NE(calls.find("read_card\nerase_card\n"), std::string::npos) << calls;
  // What the module logs lands in the operation log, in GBK.
  EXPECT_NE(TodaysLog().find("fake lock module started"), std::string::npos);
}

TEST_F(DoorlockServerTest, ModuleThatCannotBeUsedIsRefusedWithOneLine) {
  const struct {
    std::string path;
    std::string named;
  } cases[] = {
      {dir.File("missing.so"), "missing.so"},
      {FAKE_LOCK_MODULE_NO_ERASE_PATH, "kq_doorlock_erase_card"},
      {FAKE_LOCK_MODULE_V99_PATH, "99"},
  };
  for (const auto& c : cases) {
    const RunResult result = test::Run(
        BinaryPath("kqinterface"),
        {"--headless", "--data-dir", dir.path(), "--mode", "doorlock", "--device-lib", c.path});
    EXPECT_EQ(result.exit_code, 2) << c.path;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  EXPECT_FALSE(PortAcceptsConnections(port));
}

TEST_F(DoorlockServerTest, StoreOptionNamesAnotherDatabaseFile) {
  const std::string db = dir.File("stores") + "/desk.db";
  std::filesystem::create_directory(dir.File("stores"));
  ServerProcess server(dir.path(), port,
                       {"--mode", "doorlock", "--device", "sim", "--store", "sqlite:" + db});
  EXPECT_EQ(Request(server.port(), Issue("03", "0")).bytes, Response("200", "发卡成功", "1"));
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(CountRows(db, "T_Room"), 1);
  EXPECT_EQ(CountRows(db, "T_IssueCardRecord"), 1);
  EXPECT_FALSE(FileExists(dir.File("Client.db")));
  EXPECT_NE(TodaysLog().find(Utf8ToLocal("新建门锁记录库: ") + db), std::string::npos);
}

TEST_F(DoorlockServerTest, MemberModeCreatesTheRecordStoreToo) {
  const uint16_t member_port = FreePort();
  WriteOptionIni(dir.path(), member_port);
  ServerProcess server(dir.path(), member_port, {"--reader", "sim"});
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(CountRows(dir.File("Client.db"), "T_Room"), 0);
  EXPECT_EQ(CountRows(dir.File("Client.db"), "T_IssueCardRecord"), 0);
}

// LogGuestData=masked: the guest name of a request is masked in the log,
// in an issue request, in one of an unknown type and in one that does not
// parse; the answers and the card are as without it.
TEST_F(DoorlockServerTest, MaskedGuestDataMasksTheNameInTheLoggedRequest) {
  WriteOptionIni(dir.path(), FreePort(),
                 "DoorlockPortNo=" + std::to_string(port) + "\r\nLogGuestData=masked\r\n");
  const std::string issue =
      "<Req type=\"IssueCard\"><V/><V>REG-9</V><V>01</V><V>02</V><V>05</V><V>张三丰</V>"
      "<V>2008-05-01</V><V>14:00:00</V><V>2008-05-03</V><V>12:00:00</V><V>0</V></Req>";
  const std::string mistyped =
      "<Req type=\"issuecard\"><V/><V>REG-9</V><V>01</V><V>02</V><V>05</V><V>Li</V></Req>";
  const std::string broken = "<Req type=\"IssueCard\"><V>王五</V><V>06";
  ServerProcess server(dir.path(), port, {"--mode=doorlock", "--device=sim"});
  EXPECT_EQ(Request(server.port(), issue).bytes, Response("200", "发卡成功", "1"));
  EXPECT_EQ(Request(server.port(), mistyped).bytes, "");
  EXPECT_EQ(Request(server.port(), broken).bytes, "");
  EXPECT_EQ(Request(server.port(), kRead).bytes, Response("200", "读卡成功", "1"));
  EXPECT_EQ(server.Stop(), 0);

  const std::string log = LocalToUtf8(TodaysLog());
  for (const char* entry :
       {"收到消息: \r\n<Req type=\"IssueCard\"><V/><V>REG-9</V><V>01</V><V>02</V><V>05</V>"
        "<V>张*丰</V><V>2008-05-01</V><V>14:00:00</V><V>2008-05-03</V><V>12:00:00</V><V>0</V>"
        "</Req>\r\n",
        "收到消息: \r\n<Req type=\"issuecard\"><V/><V>REG-9</V><V>01</V><V>02</V><V>05</V>"
        "<V>L*</V></Req>\r\n",
        // Not parsed: every text between tags is masked.
        "收到消息: \r\n<Req type=\"IssueCard\"><V>王*</V><V>0*\r\n", "房间(05)发卡成功",
        "读卡成功，卡号为：1"}) {
    EXPECT_NE(log.find(entry), std::string::npos) << entry << "\n" << log;
  }
  for (const char* name : {"张三丰", "<V>Li<", "王五"}) {
    EXPECT_EQ(log.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace kq::test
