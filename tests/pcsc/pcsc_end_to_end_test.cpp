// The member card end to end on PC/SC readers: a private PC/SC service with
// two virtual readers (PcscTestBench), the real server with --reader pcsc,
// requests over TCP, and the card files and the operation log checked
// afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pcsc/PcscTestBench.h"
#include "reader/MifareCardFile.h"
#include "reader/PcscSystem.h"
#include "support/MemberRequests.h"
#include "support/TestSupport.h"

namespace kq {
namespace {

using Block = MifareCardFile::Block;
using test::MemberAnswer;

const MifareCardFile::Uid kFirstUid = {0x11, 0x22, 0x33, 0x44};
const MifareCardFile::Uid kSecondUid = {0x55, 0x66, 0x77, 0x88};

class PcscEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MifareCardFile::Blank(kFirstUid).Save(CardPath(0)));
    ASSERT_TRUE(MifareCardFile::Blank(kSecondUid).Save(CardPath(1)));
    bench_ =
        std::make_unique<test::PcscTestBench>(std::vector<std::string>{CardPath(0), CardPath(1)});
    ASSERT_EQ(bench_->error(), "") << "the PC/SC test bench did not start";
    ASSERT_TRUE(bench_->WaitForCard(0, true));
    ASSERT_TRUE(bench_->WaitForCard(1, true));
  }

  void TearDown() override {
    server_.reset();
    bench_.reset();
  }

  std::string CardPath(int reader) const {
    return dir_.File("card" + std::to_string(reader) + ".mfd");
  }

  // Starts the server on the PC/SC backend with the given PortName and
  // further arguments.
  void Start(const std::string& port_name = "USB", std::vector<std::string> extra = {}) {
    server_.reset();
    port_ = test::FreePort();
    test::WriteOptionIni(dir_.path(), port_, "[MemberOption]\r\nPortName=" + port_name + "\r\n");
    std::vector<std::string> args = {"--reader", "pcsc"};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<test::ServerProcess>(dir_.path(), port_, args);
    port_ = server_->port();
  }

  MemberAnswer Write(const std::string& card_no, int channel = -1) {
    return test::SendMemberRequest(port_, test::WriteMemberCardLine(card_no, channel));
  }
  MemberAnswer Read(int channel = -1) {
    return test::SendMemberRequest(port_, test::ReadMemberCardLine(channel));
  }

  MifareCardFile Card(int reader) const {
    std::optional<MifareCardFile> card = MifareCardFile::Load(CardPath(reader));
    EXPECT_TRUE(card) << "card file " << reader << " is gone or damaged";
    return card ? *card : MifareCardFile::Blank({});
  }

  bool Logged(const std::string& utf8) const { return test::Logged(dir_.path(), utf8); }

  // Takes the card off reader 0 and waits until the service has seen it go.
  void TakeCardAway() {
    ASSERT_EQ(std::rename(CardPath(0).c_str(), (CardPath(0) + ".away").c_str()), 0);
    ASSERT_TRUE(bench_->WaitForCard(0, false));
  }
  void PutCardBack() {
    ASSERT_EQ(std::rename((CardPath(0) + ".away").c_str(), CardPath(0).c_str()), 0);
    ASSERT_TRUE(bench_->WaitForCard(0, true));
  }

  test::TempDir dir_;
  std::unique_ptr<test::PcscTestBench> bench_;
  uint16_t port_ = 0;
  std::unique_ptr<test::ServerProcess> server_;
};

TEST_F(PcscEndToEndTest, HotelCardWriteThenRead) {
  Start();
  EXPECT_EQ(Write("8001").code, "200");
  EXPECT_EQ(Card(0).ReadBlock(16), test::CardNumberBlock("8001"));
  EXPECT_EQ(Card(0).ReadBlock(19), MifareCardFile::Blank(kFirstUid).ReadBlock(19))
      << "a hotel card keeps the transport key";
  const MemberAnswer read = Read();
  EXPECT_EQ(read.code, "200");
  EXPECT_EQ(read.card_no, "8001");
  EXPECT_EQ(Card(1).ReadBlock(16), Block{}) << "the second reader's card was touched";
  EXPECT_TRUE(Logged("卡设备打开成功:USB"));
  EXPECT_TRUE(Logged("写酒店卡成功,卡号为:8001"));
  EXPECT_TRUE(Logged("读酒店卡成功,卡号为:8001"));
  EXPECT_EQ(server_->Stop(), 0);
}

TEST_F(PcscEndToEndTest, AllianceCardFirstWriteSetsTheSystemKey) {
  Start();
  EXPECT_EQ(Read(11).code, "500") << "a blank card is no alliance card";
  EXPECT_TRUE(Logged("不是Kavrin卡"));
  EXPECT_EQ(Card(0).ReadBlock(47), MifareCardFile::Blank(kFirstUid).ReadBlock(47))
      << "a read changed the card";

  EXPECT_EQ(Write("8001", 11).code, "200");
  EXPECT_EQ(Card(0).ReadBlock(47), test::AllianceTrailerBlock());
  EXPECT_EQ(Card(0).ReadBlock(44), test::CardNumberBlock("8001"));
  EXPECT_EQ(Write("8002", 11).code, "200") << "a later write opens with the system key";
  const MemberAnswer read = Read(11);
  EXPECT_EQ(read.code, "200");
  EXPECT_EQ(read.card_no, "8002");
  EXPECT_TRUE(Logged("写Kavrin卡成功,卡号为:8002"));
  EXPECT_TRUE(Logged("读Kavrin卡成功,卡号为:8002"));
}

// PortName picks the reader in the service's list; --pcsc-reader picks it by name.
TEST_F(PcscEndToEndTest, ReaderChosenByPortNameOrName) {
  struct Case {
    std::string port_name;
    std::vector<std::string> extra;
    int reader;  // -1: none opens
  };
  const std::vector<Case> cases = {
      {"USB", {}, 0},
      {"COM1", {}, 0},
      {"USB2", {}, 1},
      {"COM2", {}, 1},
      {"USB3", {}, -1},
      {"USB2", {"--pcsc-reader", "PCD 00 00"}, 0},
      {"USB", {"--pcsc-reader", "No Such Reader"}, -1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.port_name + (c.extra.empty() ? "" : " " + c.extra[1]));
    Start(c.port_name, c.extra);
    const std::string number = std::to_string(7000 + i);
    if (c.reader < 0) {
      EXPECT_EQ(Write(number).code, "500");
      EXPECT_TRUE(Logged("卡设备打开失败:" + c.port_name));
      const std::string said = server_->process().Stderr();
      EXPECT_NE(said.find("Virtual PCD 00 00"), std::string::npos)
          << "the readers seen are not named: " << said;
      continue;
    }
    EXPECT_EQ(Write(number).code, "200");
    EXPECT_EQ(Card(c.reader).ReadBlock(16), test::CardNumberBlock(number));
    EXPECT_NE(Card(1 - c.reader).ReadBlock(16), test::CardNumberBlock(number));
    EXPECT_TRUE(Logged("卡设备打开成功:" + c.port_name));
  }
}

TEST_F(PcscEndToEndTest, CardTakenAwayThenBack) {
  Start();
  ASSERT_EQ(Write("8001").code, "200");
  TakeCardAway();
  EXPECT_EQ(Read().code, "500");
  EXPECT_EQ(Write("8002").code, "500");
  EXPECT_TRUE(Logged("寻卡失败"));
  EXPECT_TRUE(Logged("密码校验失败，非本系统卡或者卡片已损坏"));
  EXPECT_FALSE(test::FileExists(CardPath(0))) << "a write made a card appear";

  PutCardBack();
  const MemberAnswer read = Read();
  EXPECT_EQ(read.code, "200");
  EXPECT_EQ(read.card_no, "8001");
}

TEST_F(PcscEndToEndTest, CardSwappedBetweenOperations) {
  Start();
  ASSERT_EQ(Write("8001").code, "200");
  TakeCardAway();
  MifareCardFile other = MifareCardFile::Blank({0x99, 0x99, 0x99, 0x99});
  other.WriteBlock(16, test::CardNumberBlock("5005"));
  ASSERT_TRUE(other.Save(CardPath(0)));
  ASSERT_TRUE(bench_->WaitForCard(0, true));
  EXPECT_EQ(Read().card_no, "5005");
  EXPECT_EQ(Write("8003").code, "200");
  EXPECT_EQ(Card(0).GetUid(), (MifareCardFile::Uid{0x99, 0x99, 0x99, 0x99}));
  EXPECT_EQ(Card(0).ReadBlock(16), test::CardNumberBlock("8003"));
  EXPECT_EQ(MifareCardFile::Load(CardPath(0) + ".away")->ReadBlock(16),
            test::CardNumberBlock("8001"));
}

TEST_F(PcscEndToEndTest, ServiceRestartedBetweenOperations) {
  Start();
  ASSERT_EQ(Write("8001").code, "200");
  bench_->StopReaderService();
  EXPECT_EQ(Read().code, "500") << "no service: the read fails and nothing hangs";
  EXPECT_TRUE(Logged("寻卡失败"));
  ASSERT_TRUE(bench_->StartReaderService()) << bench_->error();
  ASSERT_TRUE(bench_->WaitForCard(0, true));
  const MemberAnswer read = Read();
  EXPECT_EQ(read.code, "200");
  EXPECT_EQ(read.card_no, "8001");
  EXPECT_EQ(Write("8002").code, "200");
  EXPECT_EQ(server_->Stop(), 0);
}

// A desk whose PC/SC service is not running when the server starts: the
// reader does not open (it is opened once, at start), requests fail, and
// the server says why; the next start opens it.
TEST_F(PcscEndToEndTest, ServiceNotRunningWhenTheServerStarts) {
  bench_->StopReaderService();
  Start();
  EXPECT_EQ(Write("8001").code, "500");
  EXPECT_TRUE(Logged("卡设备打开失败:USB"));
  EXPECT_EQ(server_->Stop(), 0);
  const std::string said = server_->process().Stderr();
  EXPECT_EQ(said.rfind(std::string("pcsc: cannot reach ") + pcsc::kServiceName + " (", 0), 0u)
      << said;
  ASSERT_TRUE(bench_->StartReaderService()) << bench_->error();
  ASSERT_TRUE(bench_->WaitForCard(0, true));
  Start();
  EXPECT_EQ(Write("8002").code, "200");
  EXPECT_EQ(Card(0).ReadBlock(16), test::CardNumberBlock("8002"));
}

}  // namespace
}  // namespace kq
