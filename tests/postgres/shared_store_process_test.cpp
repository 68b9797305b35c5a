// Front desks sharing one record store: kqinterface processes in door-lock
// mode with the simulated encoder, each on its own data directory and port,
// all with --store on one database of a private PostgreSQL server.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "postgres/PostgresServer.h"
#include "postgres/TcpRelay.h"
#include "support/DoorlockRequests.h"
#include "support/Latch.h"
#include "support/SimEncoderFiles.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq::test {
namespace {

std::string Issued(const std::string& card_no) { return IssuedAnswer(card_no); }

std::string Issue(const std::string& room, bool copy) {
  return IssueCardLine(room, copy, "REG-1", "李四");
}

// One desk: a data directory with the local store and the journal on, and a
// headless server on it using `uri` as its store.
class Desk {
 public:
  explicit Desk(const std::string& uri) {
    const uint16_t port = FreePort();
    WriteOptionIni(dir_.path(), FreePort(),
                   "DoorlockPortNo=" + std::to_string(port) +
                       "\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    server_ = std::make_unique<ServerProcess>(
        dir_.path(), port,
        std::vector<std::string>{"--mode", "doorlock", "--device", "sim", "--store", uri});
  }

  std::string Send(const std::string& request) { return Request(server_->port(), request).bytes; }

  // The start time the simulated encoder wrote on each card, in order.
  std::vector<std::string> CardStartTimes() const { return SimEncoderStartTimes(dir_.path()); }

  // The operation log's entries written since the previous call.
  std::vector<std::string> NewLogEntries() { return log_.New(); }
  // How many of `entries` hold `utf8`.
  static int Count(const std::vector<std::string>& entries, const std::string& utf8) {
    int count = 0;
    for (const std::string& entry : entries) {
      count += entry.find(Utf8ToLocal(utf8)) != std::string::npos;
    }
    return count;
  }

  ServerProcess& server() { return *server_; }

 private:
  TempDir dir_;
  DataDirLogCursor log_{dir_.path()};
  std::unique_ptr<ServerProcess> server_;
};

class SharedStoreTest : public OnSharedServer<> {
 protected:
  std::vector<std::string> Query(const std::string& sql) { return Server().Query(database_, sql); }
  // The database's URI through `relay`, with `query` ("?...") appended.
  std::string RelayUri(const TcpRelay& relay, const std::string& query = "") const {
    return "postgresql://kqdesk@127.0.0.1:" + std::to_string(relay.port()) + "/" + database_ +
           query;
  }
};

TEST_F(SharedStoreTest, CopyCardAtOneDeskGetsTheStartTimeOfTheNewCardAtAnother) {
  Desk a(Server().Uri(database_));
  Desk b(Server().Uri(database_));
  EXPECT_EQ(a.Send(Issue("03", false)), Issued("1"));
  EXPECT_EQ(b.Send(Issue("03", true)), Issued("1"));

  ASSERT_EQ(a.CardStartTimes().size(), 1u);
  EXPECT_EQ(b.CardStartTimes(), a.CardStartTimes());
  EXPECT_EQ(Query("select RoomNo, to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS') from T_Room"),
            std::vector<std::string>{"010203|" + a.CardStartTimes()[0]});
  // One journal of both desks.
  EXPECT_EQ(Query("select to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS'), IsCopy, GuestName"
                  " from T_IssueCardRecord order by IsCopy"),
            (std::vector<std::string>{a.CardStartTimes()[0] + "|f|李四",
                                      a.CardStartTimes()[0] + "|t|李四"}));
  EXPECT_EQ(a.server().Stop(), 0);
  EXPECT_EQ(b.server().Stop(), 0);
}

TEST_F(SharedStoreTest, NewCardsForOneNewRoomAtBothDesksAtOnceLeaveOneRoomRow) {
  constexpr int kRooms = 6;
  Desk a(Server().Uri(database_));
  Desk b(Server().Uri(database_));
  for (int room = 10; room < 10 + kRooms; ++room) {
    Latch start(2);
    std::string reply_a;
    std::string reply_b;
    std::thread other([&] {
      start.ArriveAndWait();
      reply_b = b.Send(Issue(std::to_string(room), false));
    });
    start.ArriveAndWait();
    reply_a = a.Send(Issue(std::to_string(room), false));
    other.join();
    EXPECT_NE(reply_a.find("<ResultCode>200</ResultCode>"), std::string::npos) << reply_a;
    EXPECT_NE(reply_b.find("<ResultCode>200</ResultCode>"), std::string::npos) << reply_b;
  }
  EXPECT_EQ(Query("select count(*), count(distinct RoomNo) from T_Room"),
            std::vector<std::string>{std::to_string(kRooms) + "|" + std::to_string(kRooms)});
  EXPECT_EQ(Query("select count(*) from T_IssueCardRecord"),
            std::vector<std::string>{std::to_string(2 * kRooms)});
  // Each new room was logged as new at one desk only.
  const std::vector<std::string> a_log = a.NewLogEntries();
  const std::vector<std::string> b_log = b.NewLogEntries();
  EXPECT_EQ(Desk::Count(a_log, "新建房间") + Desk::Count(b_log, "新建房间"), kRooms);
}

// Copy cards for a room never stored, sent at once to both desks: the first
// to reach the database adds the room, every card gets its time.
TEST_F(SharedStoreTest, CopyCardsRacingForANewRoomAtBothDesksLeaveOneRoomRow) {
  constexpr int kCards = 24;
  Desk a(Server().Uri(database_));
  Desk b(Server().Uri(database_));
  const std::vector<Reply> replies = RequestsAtOnce(
      {a.server().port(), b.server().port()}, std::vector<std::string>(kCards, Issue("09", true)));
  for (const Reply& reply : replies) {
    EXPECT_NE(reply.bytes.find("<ResultCode>200</ResultCode>"), std::string::npos) << reply.bytes;
  }

  const std::vector<std::string> rooms =
      Query("select RoomNo, to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS') from T_Room");
  ASSERT_EQ(rooms.size(), 1u) << testing::PrintToString(rooms);
  const std::string start = rooms[0].substr(rooms[0].find('|') + 1);
  EXPECT_EQ(Query("select count(*), count(distinct LastCheckInTime),"
                  " to_char(min(LastCheckInTime), 'YYYY-MM-DD HH24:MI:SS') from T_IssueCardRecord"),
            std::vector<std::string>{std::to_string(kCards) + "|1|" + start});
  std::vector<std::string> on_cards = a.CardStartTimes();
  const std::vector<std::string> on_b = b.CardStartTimes();
  on_cards.insert(on_cards.end(), on_b.begin(), on_b.end());
  EXPECT_EQ(on_cards, std::vector<std::string>(kCards, start));
  EXPECT_EQ(Desk::Count(a.NewLogEntries(), "新建房间010209") +
                Desk::Count(b.NewLogEntries(), "新建房间010209"),
            1);
  EXPECT_EQ(a.server().Stop(), 0);
  EXPECT_EQ(b.server().Stop(), 0);
}

TEST_F(SharedStoreTest, DatabaseStoppedAndStartedAgainBetweenRequests) {
  const std::string uri = Server().Uri(database_);
  Desk a(uri);
  Desk b(uri);
  EXPECT_EQ(a.Send(Issue("05", false)), Issued("1"));
  a.NewLogEntries();

  // The request during the outage gets its usual answer; its store steps
  // fail with a log line each.
  ASSERT_TRUE(Server().Stop());
  EXPECT_EQ(a.Send(Issue("05", false)), Issued("2"));
  const std::vector<std::string> outage = a.NewLogEntries();
  EXPECT_EQ(Desk::Count(outage, "门锁记录库连接中断: " + uri), 1);
  EXPECT_EQ(Desk::Count(outage, "Connection refused"), 2);  // UpdateRoom, AddIssueCardRecord
  EXPECT_EQ(Desk::Count(outage, "房间(05)发卡成功"), 1);

  // Back again: the next requests at either desk are stored. The new card
  // of the outage stored nothing, so the copies get the first card's time.
  ASSERT_TRUE(Server().Start()) << Server().error();
  EXPECT_EQ(a.Send(Issue("05", true)), Issued("3"));
  EXPECT_EQ(b.Send(Issue("05", true)), Issued("1"));
  const std::vector<std::string> a_times = a.CardStartTimes();
  ASSERT_EQ(a_times.size(), 3u);
  EXPECT_EQ(a_times[2], a_times[0]);
  EXPECT_EQ(b.CardStartTimes(), std::vector<std::string>{a_times[0]});
  const std::vector<std::string> after = a.NewLogEntries();
  EXPECT_EQ(Desk::Count(after, "门锁记录库重新连接成功: " + uri), 1);
  EXPECT_EQ(Desk::Count(after, "Connection refused"), 0);
  // The journal has every card but the outage's.
  EXPECT_EQ(Query("select IsCopy from T_IssueCardRecord order by OpratingTime, IsCopy"),
            (std::vector<std::string>{"f", "t", "t"}));
}

TEST_F(SharedStoreTest, UnreachableDatabaseAtStartUpIsOneLineAndRequestsAreAnswered) {
  ReservedPort nobody;  // bound, never listening: connections are refused
  const std::string uri =
      "postgresql://kqdesk@127.0.0.1:" + std::to_string(nobody.port()) + "/" + database_;
  Desk desk(uri);
  const std::vector<std::string> start_up = desk.NewLogEntries();
  // The failure names the database once; the start line names it too.
  EXPECT_EQ(Desk::Count(start_up, uri), 2);
  EXPECT_EQ(Desk::Count(start_up, kStartLinePrefix), 1);
  EXPECT_EQ(Desk::Count(start_up, "Connection refused"), 1);

  EXPECT_EQ(desk.Send(Issue("07", false)), Issued("1"));
  EXPECT_NE(desk.Send("<Req type=\"ReadCard\"/>").find("<CardNo>1</CardNo>"), std::string::npos);
  EXPECT_EQ(desk.server().Stop(), 0);
}

// The network to the database is cut while a new card's room time is being
// committed and the connection then closes: the request is answered as
// usual, the room time of that card is not stored (rolled back), its
// journal row is (on a new connection), and the next card is stored.
TEST_F(SharedStoreTest, NetworkCutMidStatementThenClosedAnswersAndTheNextRequestIsStored) {
  TcpRelay relay(Server().port());
  const std::string uri = RelayUri(relay);
  Desk desk(uri);
  EXPECT_EQ(desk.Send(Issue("05", false)), Issued("1"));
  desk.NewLogEntries();

  relay.HoldAt("COMMIT");
  std::future<std::string> reply =
      std::async(std::launch::async, [&] { return desk.Send(Issue("06", false)); });
  ASSERT_GT(relay.WaitHeld(), 0u);
  relay.Drop();
  EXPECT_EQ(reply.get(), Issued("2"));
  EXPECT_EQ(Query("select RoomNo from T_Room"), std::vector<std::string>{"010205"});
  EXPECT_EQ(Query("select RoomNo, CardNo from T_IssueCardRecord order by CardNo"),
            (std::vector<std::string>{"010205|1", "010206|2"}));
  const std::vector<std::string> cut = desk.NewLogEntries();
  EXPECT_EQ(Desk::Count(cut, "server closed the connection"), 1);
  EXPECT_EQ(Desk::Count(cut, "门锁记录库连接中断: " + uri), 1);
  EXPECT_EQ(Desk::Count(cut, "门锁记录库重新连接成功: " + uri), 1);
  EXPECT_EQ(Desk::Count(cut, "房间(06)发卡成功"), 1);

  // The first request after the cut: a new card for that room again.
  EXPECT_EQ(desk.Send(Issue("06", false)), Issued("3"));
  const std::vector<std::string> times = desk.CardStartTimes();
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ(Query("select RoomNo, to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS') from T_Room"
                  " order by RoomNo"),
            (std::vector<std::string>{"010205|" + times[0], "010206|" + times[2]}));
  EXPECT_EQ(Query("select count(*) from T_IssueCardRecord"), std::vector<std::string>{"3"});
  const std::vector<std::string> after = desk.NewLogEntries();
  EXPECT_EQ(Desk::Count(after, "门锁记录库"), 0) << testing::PrintToString(after);
  EXPECT_EQ(desk.server().Stop(), 0);
}

// The network goes silent under a request and stays so: the request is
// answered as usual once the store's answer wait (here 2 s, from the URI's
// keepalives) has run out, its next store step fails at once, and nothing
// of it is stored.
TEST_F(SharedStoreTest, NetworkSilentUnderARequestIsWaitedForOnceAndTheRequestAnswered) {
  TcpRelay relay(Server().port());
  const std::string uri =
      RelayUri(relay, "?keepalives_idle=1&keepalives_interval=1&keepalives_count=1");
  Desk desk(uri);
  desk.NewLogEntries();

  relay.HoldAt("");  // the request's first statement
  EXPECT_EQ(desk.Send(Issue("07", false)), Issued("1"));
  const std::vector<std::string> silent = desk.NewLogEntries();
  EXPECT_EQ(Desk::Count(silent, "门锁记录库2秒内没有应答"), 1);
  EXPECT_EQ(Desk::Count(silent, "门锁记录库连接中断: " + uri), 1);
  EXPECT_EQ(Desk::Count(silent, "门锁记录库未打开: " + uri), 1);  // the journal row
  EXPECT_EQ(Desk::Count(silent, "房间(07)发卡成功"), 1);

  relay.Drop();
  EXPECT_EQ(Query("select count(*) from T_Room"), std::vector<std::string>{"0"});
  EXPECT_EQ(Query("select count(*) from T_IssueCardRecord"), std::vector<std::string>{"0"});
  EXPECT_EQ(desk.server().Stop(), 0);
}

}  // namespace
}  // namespace kq::test
