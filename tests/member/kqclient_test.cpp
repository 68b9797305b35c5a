// The kqclient program against an in-process listener serving member requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "member/FakeMember.h"
#include "member/MemberMessageHandler.h"
#include "net/RequestListener.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq {
namespace {

using test::FakeMember;

// Each test gets its own listener whose handlers share one FakeMember and get a null log; kqclient
// runs as a separate process and talks to that listener over the network.
class KqClientTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick any free port; BoundPort reports the port that was actually taken.
  void SetUp() override { listener_.Activate(0); }

  test::RunResult Client(std::vector<std::string> args) {
    // Puts "--port N" first so every run reaches this fixture's listener. Tests that need other
    // option forms call test::Run themselves.
    args.insert(args.begin(), {"--port", std::to_string(listener_.BoundPort())});
    return test::Run(test::BinaryPath("kqclient"), args);
  }

  // This is declared before listener_, so listener_ is destroyed first and no handler is still
  // using the device when it goes away.
  std::shared_ptr<FakeMember> device_ = std::make_shared<FakeMember>();
  TRequestListener listener_{
      [this] { return std::make_unique<TMemberMessageHandler>(nullptr, device_); }};
};

// With no --channel and no --flag, the device gets flag true and channel -1. Stdout holds the
// response with its zero byte replaced by a newline.
TEST_F(KqClientTest, ReadPrintsTheResponseAndExitsZeroFor200) {
  device_->AnswerRead(true, {"8001", "", "", "", ""});
  const test::RunResult result = Client({"read"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
            "读卡成功</ResultMessage><CardNo>8001</CardNo><ExpireDate></ExpireDate><GuestName>"
            "</GuestName><Score></Score><Password></Password></DoorResponse>\n");
  ASSERT_EQ(device_->Calls().size(), 1u);
  EXPECT_TRUE(device_->Calls()[0].flag);
  EXPECT_EQ(device_->Calls()[0].channel, -1);

  // Device calls build up across runs in the same fixture, so the second run's call is at index 1.
  EXPECT_EQ(Client({"read", "--channel", "11", "--flag", "0"}).exit_code, 0);
  EXPECT_FALSE(device_->Calls()[1].flag);
  EXPECT_EQ(device_->Calls()[1].channel, 11);
}

// The device gets the card number exactly as typed, while the response echoes it XML-escaped. A
// failed write gives 500 and exit code 1.
TEST_F(KqClientTest, WriteSendsTheCardNumberEscapedAndExitsOneFor500) {
  test::RunResult result = Client({"write", "12&34<5>", "--channel", "11"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("<CardNo>12&amp;34&lt;5&gt;</CardNo>"), std::string::npos);
  EXPECT_EQ(device_->Calls().back().card_no, "12&34<5>");
  EXPECT_EQ(device_->Calls().back().channel, 11);

  device_->AnswerWrite(false);
  result = Client({"write", "会员8001"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.out.find("<ResultCode>500</ResultCode><ResultMessage>写卡失败</ResultMessage>"
                            "<CardNo>会员8001</CardNo>"),
            std::string::npos);
  // The device gets a non-ASCII card number in local encoding, while stdout shows it in UTF-8.
  EXPECT_EQ(device_->Calls().back().card_no, Utf8ToLocal("会员8001"));
  EXPECT_EQ(device_->Calls().back().channel, -1);
}

// Every option's value may follow it after '=', the port's too.
TEST_F(KqClientTest, OptionValuesAfterAnEqualsSignAreTheSame) {
  // This calls test::Run directly because Client would add its own "--port", and this test gives
  // the host and port in the "=" form.
  const test::RunResult result =
      test::Run(test::BinaryPath("kqclient"),
                {"--host=127.0.0.1", "--port=" + std::to_string(listener_.BoundPort()), "read",
                 "--channel=11", "--flag=0"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  ASSERT_EQ(device_->Calls().size(), 1u);
  EXPECT_FALSE(device_->Calls()[0].flag);
  EXPECT_EQ(device_->Calls()[0].channel, 11);
  // A value may hold '=' and is taken whole; a raw LINE is never split.
  EXPECT_EQ(Client({"write", "--channel=-3", "a=b"}).exit_code, 0);
  EXPECT_EQ(device_->Calls()[1].card_no, "a=b");
  EXPECT_EQ(device_->Calls()[1].channel, -3);
}

TEST_F(KqClientTest, NoResponseExitsTwo) {
  // An unknown type gets no response at all: exit code 2, empty stdout and exactly one line on
  // stderr.
  const test::RunResult result = Client({"raw", R"(<Req type="Unknown"><V/><V>1</V></Req>)"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;

  // The root element's name does not matter here, and children are picked by position, so
  // "<b>1</b>" acts as the flag and the device is called once.
  const test::RunResult raw = Client({"raw", R"(<X type="ReadMemberCard"><a/><b>1</b></X>)"});
  EXPECT_EQ(raw.exit_code, 0);
  EXPECT_EQ(device_->Calls().size(), 1u);
}

TEST_F(KqClientTest, UnreachableServerExitsTwo) {
  const uint16_t port = listener_.BoundPort();
  // Once the listener is closed, nothing answers on its old port.
  listener_.Deactivate();
  const test::RunResult result =
      test::Run(test::BinaryPath("kqclient"), {"--port", std::to_string(port), "read"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// Every command line in the table must give exit code 2, exactly one stderr line and empty stdout.
// No fixture is needed, because no listener is involved.
TEST(KqClientUsage, BadCommandLinesExitTwoWithOneLine) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"erase"},
      {"write"},
      {"write", "1", "2"},
      {"read", "extra"},
      {"raw"},
      {"--port", "abc", "read"},
      {"--port", "70000", "read"},
      {"read", "--channel", "x"},
      {"read", "--flag"},
      {"write", "1", "--flag", "1"},
      {"--bogus", "read"},
      {"--port=abc", "read"},
      {"--port=", "read"},
      {"read", "--channel="},
      {"--bogus=1", "read"},
      {"--help=1"},
      {"--version=yes"},
  };
  for (const auto& args : bad) {
    const test::RunResult result = test::Run(test::BinaryPath("kqclient"), args);
    EXPECT_EQ(result.exit_code, 2) << testing::PrintToString(args);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(test::Run(test::BinaryPath("kqclient"), {"--help=1"}).err,
            "kqclient: option --help takes no value (see kqclient --help)\n");
  // --help and --version with no value succeed and print to stdout. KQ_VERSION is joined into the
  // literal at compile time.
  const test::RunResult help = test::Run(test::BinaryPath("kqclient"), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: kqclient"), std::string::npos);
  const test::RunResult version = test::Run(test::BinaryPath("kqclient"), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "kqclient " KQ_VERSION "\n");
}

}  // namespace
}  // namespace kq
