// The member card end to end: the real server process on loopback with the
// simulated reader (or the vendor backend), requests over TCP, the card file
// and the operation log checked afterwards.

#include <dirent.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reader/MifareCardFile.h"
#include "support/Environment.h"
#include "support/MemberRequests.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq {
namespace {

using Block = MifareCardFile::Block;

using test::MemberAnswer;

class SimEndToEndTest : public ::testing::Test {
 protected:
  // The constructor lays a blank card with UID {1, 2, 3, 4} before any server exists, so every
  // test starts with a card on the reader. The port picked here is replaced by each Start.
  SimEndToEndTest() : port_(test::FreePort()) { LayCard(MifareCardFile::Blank({1, 2, 3, 4})); }

  std::string CardPath() const { return dir_.File("SimCard.mfd"); }

  // ASSERT_TRUE in a void helper only returns from the helper, so a failed save marks the test
  // failed but the caller carries on.
  void LayCard(const MifareCardFile& card) { ASSERT_TRUE(card.Save(CardPath())); }

  // Starts the server with the given [MemberOption] lines and backend arguments.
  void Start(const std::string& member_options = "",
             std::vector<std::string> reader = {"--reader", "sim"}) {
    // The previous server object is released before the option file it read is rewritten and a new
    // process is started on a fresh port.
    server_.reset();
    port_ = test::FreePort();
    test::WriteOptionIni(dir_.path(), port_,
                         member_options.empty() ? "" : "[MemberOption]\r\n" + member_options);
    // reader[1] is taken as the backend name, so the vector needs at least two entries. Only the
    // sim backend is handed the card file path.
    if (reader[1] == "sim") {
      reader.push_back("--sim-card");
      reader.push_back(CardPath());
    }
    server_ = std::make_unique<test::ServerProcess>(dir_.path(), port_, reader);
    // From here on, the port the server object reports is the one requests go to, even if it
    // differs from the one asked for.
    port_ = server_->port();
  }

  // The channel -1 default is passed unchanged to the request line builder. Tests pass 11 to
  // address the alliance sector.
  MemberAnswer Write(const std::string& card_no, int channel = -1) {
    return test::SendMemberRequest(port_, test::WriteMemberCardLine(card_no, channel));
  }

  MemberAnswer Read(int channel = -1) {
    return test::SendMemberRequest(port_, test::ReadMemberCardLine(channel));
  }

  // A missing or damaged file records a non-fatal failure and returns a blank card with an empty
  // UID. Later comparisons then fail instead of crashing.
  MifareCardFile Card() const {
    std::optional<MifareCardFile> card = MifareCardFile::Load(CardPath());
    EXPECT_TRUE(card) << "the card file is gone or damaged";
    return card ? *card : MifareCardFile::Blank({});
  }

  bool Logged(const std::string& utf8) const { return test::Logged(dir_.path(), utf8); }

  test::TempDir dir_;
  uint16_t port_;
  std::unique_ptr<test::ServerProcess> server_;
};

// The test runs twice: once with no option, which the test treats as sector 4, and once with
// Sector=5. Both the write and the read go through the kqclient binary rather than the test's own
// request helpers.
TEST_F(SimEndToEndTest, HotelCardWriteThenReadInTheConfiguredSector) {
  test::DataDirLogCursor log(dir_.path());
  for (const int sector : {4, 5}) {
    SCOPED_TRACE(sector);
    // A fresh blank card for each pass keeps the sector 5 pass from seeing the block written in
    // the sector 4 pass.
    LayCard(MifareCardFile::Blank({1, 2, 3, 4}));
    Start(sector == 4 ? "" : "Sector=5\r\n");
    const std::string port = std::to_string(port_);
    test::RunResult client =
        test::Run(test::BinaryPath("kqclient"), {"--port", port, "write", "8001"});
    EXPECT_EQ(client.exit_code, 0) << client.out << client.err;
    EXPECT_NE(client.out.find("写卡成功"), std::string::npos) << client.out;
    client = test::Run(test::BinaryPath("kqclient"), {"--port", port, "read"});
    EXPECT_EQ(client.exit_code, 0) << client.out << client.err;
    EXPECT_NE(client.out.find("<CardNo>8001</CardNo>"), std::string::npos) << client.out;

    MifareCardFile expected = MifareCardFile::Blank({1, 2, 3, 4});
    // A sector's first block is sector * 4, so 4 gives block 16 and 5 gives block 20. Comparing
    // all bytes also proves that the trailer and every other block stayed blank.
    expected.WriteBlock(sector * 4, test::CardNumberBlock("8001"));
    EXPECT_TRUE(std::ranges::equal(Card().bytes(), expected.bytes()))
        << "more than the data block changed";
    // What this pass logged: the server is stopped first, so every entry of
    // its requests is written.
    EXPECT_EQ(server_->Stop(), 0);
    const std::vector<std::string> entries = log.New();
    for (const char* text :
         {"卡设备打开成功:COM1", "写酒店卡成功,卡号为:8001", "读酒店卡成功,卡号为:8001"}) {
      EXPECT_TRUE(std::ranges::any_of(entries, [&](const std::string& entry) {
        // The expected text is converted to the log's local encoding before it is searched for.
        return entry.find(Utf8ToLocal(text)) != std::string::npos;
      })) << text;
    }
  }
}

// Channel 11 addresses sector 11, whose blocks are 44 to 47 with the trailer at 47. The first
// write must set that trailer and leave the hotel block 16 at zero.
TEST_F(SimEndToEndTest, AllianceCard) {
  Start();
  // A blank card is no alliance card, and reading does not make it one.
  const std::string blank = test::ReadFile(CardPath());
  // A 500 on a blank card must leave the file byte-identical, so a failed read never writes.
  EXPECT_EQ(Read(11).code, "500");
  EXPECT_TRUE(Logged("不是Kavrin卡"));
  EXPECT_EQ(test::ReadFile(CardPath()), blank);

  EXPECT_EQ(Write("8001", 11).code, "200");
  EXPECT_EQ(Card().ReadBlock(47), test::AllianceTrailerBlock());
  EXPECT_EQ(Card().ReadBlock(44), test::CardNumberBlock("8001"));
  EXPECT_EQ(Card().ReadBlock(16), Block{}) << "the hotel sector was touched";

  // A second write to a card that already carries the alliance trailer must still succeed and keep
  // that trailer.
  EXPECT_EQ(Write("8002", 11).code, "200");
  EXPECT_EQ(Card().ReadBlock(47), test::AllianceTrailerBlock());
  const MemberAnswer read = Read(11);
  EXPECT_EQ(read.code, "200");
  EXPECT_EQ(read.card_no, "8002");
  EXPECT_TRUE(Logged("写Kavrin卡成功,卡号为:8001"));
  EXPECT_TRUE(Logged("读Kavrin卡成功,卡号为:8002"));
}

// The hotel card holds its number in block 16 under the blank trailer. The alliance card, with a
// different UID, holds its number in block 44 with the alliance trailer at block 47.
TEST_F(SimEndToEndTest, ReadSettingsWithBothCardKinds) {
  MifareCardFile hotel = MifareCardFile::Blank({1, 2, 3, 4});
  hotel.WriteBlock(16, test::CardNumberBlock("5001"));
  MifareCardFile alliance = MifareCardFile::Blank({5, 6, 7, 8});
  alliance.WriteBlock(44, test::CardNumberBlock("7001"));
  alliance.WriteBlock(47, test::AllianceTrailerBlock());
  struct Case {
    std::string options;
    bool alliance_card;
    MemberAnswer expected;
  };
  // With IsTwoChannelCard=1 both kinds read. With IsKavrinCard=1 only the alliance card does, and
  // a hotel card answers 500 with an empty number.
  const std::vector<Case> cases = {
      {"IsTwoChannelCard=1\r\n", false, {"200", "5001"}},
      {"IsTwoChannelCard=1\r\n", true, {"200", "7001"}},
      {"IsKavrinCard=1\r\n", false, {"500", ""}},
      {"IsKavrinCard=1\r\n", true, {"200", "7001"}},
  };
  std::string started;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + (c.alliance_card ? "alliance card" : "hotel card"));
    // The server restarts only when the options change, so the second case of each option swaps
    // the card under a running server.
    if (c.options != started) {
      Start(c.options);
      started = c.options;
    }
    LayCard(c.alliance_card ? alliance : hotel);  // cards are swapped on the running reader
    // Channel -1 leaves the choice of sector to the server's options.
    const MemberAnswer answer = Read(-1);
    EXPECT_EQ(answer.code, c.expected.code);
    EXPECT_EQ(answer.card_no, c.expected.card_no);
  }
  EXPECT_TRUE(Logged("不是Kavrin卡,开始读酒店卡"));
}

// The limit is the 16 bytes of one block, counted after the number is converted to GBK. Eight CJK
// characters make 16 bytes and pass; nine make 18 and are refused. Seventeen ASCII digits are
// refused, and the empty number is accepted.
TEST_F(SimEndToEndTest, CardNumbersTheBlockHoldsOrRefuses) {
  Start();
  struct Case {
    std::string card_no;  // UTF-8 on the wire
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"1234567890123456", true},
      {"会员一二三四五六", true},  // 16 bytes in GBK
      {"", true},
      {"12345678901234567", false},
      {"会员一二三四五六七", false},  // 18 bytes in GBK
  };
  // A known number goes on the card first, so the read after a refused write still answers 200,
  // with the number left by the previous case.
  ASSERT_EQ(Write("1000").code, "200");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card_no);
    const std::string before = test::ReadFile(CardPath());
    const MemberAnswer written = Write(c.card_no);
    EXPECT_EQ(written.code, c.accepted ? "200" : "500");
    // Accepted or not, the answer carries back the number that was sent.
    EXPECT_EQ(written.card_no, c.card_no);
    const MemberAnswer read = Read();
    EXPECT_EQ(read.code, "200");
    if (c.accepted) {
      EXPECT_EQ(read.card_no, c.card_no);
    } else {
      EXPECT_EQ(test::ReadFile(CardPath()), before);
      EXPECT_TRUE(Logged("卡号无效,拒绝写卡:" + c.card_no));
    }
  }
}

TEST_F(SimEndToEndTest, CardTakenAwayBetweenOperations) {
  Start();
  ASSERT_EQ(Write("8001").code, "200");
  // Deleting the file is how the simulated reader loses its card. Reads and writes on both
  // channels must then fail, and no write may create the file again.
  std::remove(CardPath().c_str());
  EXPECT_EQ(Read().code, "500");
  EXPECT_EQ(Write("8002").code, "500");
  EXPECT_EQ(Write("8002", 11).code, "500");
  EXPECT_FALSE(test::FileExists(CardPath())) << "a write made a card appear";
  EXPECT_TRUE(Logged("寻卡失败"));
  EXPECT_TRUE(Logged("密码校验失败，非本系统卡或者卡片已损坏"));

  // Making a new card file lets the same running server write and read again without a restart.
  const test::RunResult made = test::Run(test::BinaryPath("kqcard"), {"new", CardPath()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(Write("8003").code, "200");
  EXPECT_EQ(Read().card_no, "8003");
}

// A server killed while writes stream in leaves the card whole and nothing
// beside it.
TEST_F(SimEndToEndTest, KillingTheServerDuringWritesLeavesOnlyTheCard) {
  // Eight rounds let the kill land at different points of a write. The writer sends 8000, 8001, …
  // until the flag is set. The main thread waits up to 20 seconds for one 200, so the kill comes
  // after writes have started.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Start();
    std::mutex mutex;
    std::condition_variable written;
    int answered = 0;
    std::atomic<bool> killed{false};
    std::thread writer([&] {
      for (int i = 0; !killed.load(); ++i) {
        const test::Reply reply =
            test::Request(port_, test::WriteMemberCardLine(std::to_string(8000 + i)));
        if (test::ResponseField(reply.bytes, "ResultCode") == "200") {
          std::lock_guard<std::mutex> lock(mutex);
          ++answered;
          written.notify_all();
        }
      }
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(written.wait_for(lock, std::chrono::seconds(20), [&] { return answered > 0; }));
    }
    // SIGKILL gives the server no chance to clean up. The process is reaped before the flag is set
    // that ends the writer loop.
    server_->process().Signal(SIGKILL);
    server_->process().Wait();
    killed = true;
    writer.join();
    // The card must still load with its original UID. Any name starting with "SimCard.mfd." in the
    // directory counts as a leftover of an interrupted write.
    EXPECT_EQ(Card().GetUid(), (MifareCardFile::Uid{1, 2, 3, 4}));
    std::vector<std::string> beside;
    if (DIR* d = opendir(dir_.path().c_str())) {
      while (dirent* entry = readdir(d)) {
        if (std::string(entry->d_name).starts_with("SimCard.mfd.")) beside.push_back(entry->d_name);
      }
      closedir(d);
    }
    EXPECT_EQ(beside, std::vector<std::string>{});
  }
}

// Both sector values make the write fail with 500, and each logs its own message. The card file
// must be unchanged either way.
TEST_F(SimEndToEndTest, SectorsTheCardRefuses) {
  struct Case {
    std::string sector;
    std::string write_message;
  };
  for (const Case& c : {Case{"0", "写酒店卡失败:5"}, Case{"20", "校验酒店卡错误"}}) {
    SCOPED_TRACE(c.sector);
    Start("Sector=" + c.sector + "\r\n");
    const std::string before = test::ReadFile(CardPath());
    EXPECT_EQ(Write("8001").code, "500");
    EXPECT_TRUE(Logged(c.write_message));
    EXPECT_EQ(test::ReadFile(CardPath()), before);
  }
  // This runs against the server still started with Sector=20 from the last loop pass.
  EXPECT_EQ(Read().code, "500");
  EXPECT_TRUE(Logged("密码校验失败，非本系统卡或者卡片已损坏"));
}

// Twenty writers and twenty readers run at once. Each read must return either 1000 or one of the
// written numbers, never a mix of two.
TEST_F(SimEndToEndTest, ConcurrentRequestsNeverInterleave) {
  Start();
  ASSERT_EQ(Write("1000").code, "200");
  std::set<std::string> numbers = {"1000"};
  for (int i = 0; i < 20; ++i) numbers.insert(std::to_string(9000 + i));
  std::vector<MemberAnswer> writes(20), reads(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] { writes[i] = Write(std::to_string(9000 + i)); });
    threads.emplace_back([&, i] { reads[i] = Read(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(writes[i].code, "200") << i;
    EXPECT_EQ(reads[i].code, "200") << i;
    EXPECT_TRUE(numbers.contains(reads[i].card_no)) << reads[i].card_no;
  }
  // Block 16 must equal exactly one written number's block. Trailer block 19 must match a blank
  // card, so no write reached it.
  const Block block = Card().ReadBlock(16);
  bool intact = false;
  for (int i = 0; i < 20; ++i) intact |= block == test::CardNumberBlock(std::to_string(9000 + i));
  EXPECT_TRUE(intact);
  EXPECT_EQ(Card().ReadBlock(19), MifareCardFile::Blank({1, 2, 3, 4}).ReadBlock(19));
}

// With a library path that does not exist, every request answers 500. The server must still stop
// with exit code 0, and its stderr must name the path.
TEST_F(SimEndToEndTest, VendorLibraryMissing) {
  Start("", {"--reader", "vendor", "--reader-lib", "/nonexistent/libdcrf32.so"});
  EXPECT_EQ(Write("8001").code, "500");
  EXPECT_EQ(Read().code, "500");
  EXPECT_EQ(Write("8001", 11).code, "500") << "the server keeps running";
  EXPECT_TRUE(Logged("卡设备打开失败:COM1"));
  EXPECT_NE(server_->process().Stderr().find("/nonexistent/libdcrf32.so"), std::string::npos)
      << server_->process().Stderr();
  EXPECT_EQ(server_->Stop(), 0);
}

TEST_F(SimEndToEndTest, VendorLibraryLoadedFromReaderLib) {
  const std::string calls_file = dir_.File("calls.txt");
  // The variable is set before Start so the server process inherits it, and cleared right after so
  // later processes do not.
  kq::test::SetEnv("FAKE_DCRF32_LOG", calls_file.c_str());  // inherited by the server
  Start("PortName=USB1\r\n", {"--reader", "vendor", "--reader-lib", FAKE_DCRF32_PATH});
  kq::test::UnsetEnv("FAKE_DCRF32_LOG");
  EXPECT_EQ(Write("8001").code, "200");
  const MemberAnswer read = Read();
  EXPECT_EQ(read.code, "200");
  EXPECT_EQ(read.card_no, "8001");
  EXPECT_EQ(server_->Stop(), 0);
  EXPECT_TRUE(Logged("卡设备打开成功:USB1"));
  const std::string calls = test::ReadFile(calls_file);
  // Each string must appear as one contiguous run of calls in the call log. PortName=USB1 must
  // reach dc_init as 1001, and the number 8001 travels as the block hex 38303031 padded with
  // zeros.
  for (const char* call :
       {"dc_init(1001,115200)\ndc_beep(7,10)\n",
        "dc_authentication(7,0,4)\ndc_write_hex(7,16,38303031000000000000000000000000)\n"
        "dc_beep(7,10)\n",
        "dc_read_hex(7,16)\ndc_beep(7,10)\na_hex(38303031000000000000000000000000,32)\n",
        "dc_reset(7,10)\ndc_exit(7)\n"}) {
    EXPECT_NE(calls.find(call), std::string::npos) << "missing:\n" << call << "in:\n" << calls;
  }
}

}  // namespace
}  // namespace kq
