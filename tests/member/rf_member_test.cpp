// TRfMember on the simulated card, every reader call recorded: the call
// sequences, the log lines and the card contents of each way through a write
// and a read.

#include "member/RfMember.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RecordingReader.h"
#include "log/LogFile.h"
#include "reader/MifareCardFile.h"
#include "reader/SimReader.h"
#include "settings/Option.h"
#include "support/MemberRequests.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq {
namespace {

using test::RecordingReader;
using Block = MifareCardFile::Block;

// TakeLog cuts this many characters from the front of each log line. A line shorter than this
// fails the EXPECT_GE there and is kept as an empty string.
constexpr size_t kStampLength = 20;  // "yyyy-mm-dd hh:nn:ss "

// The cards the tests lay on the reader.
enum class Card {
  // LayCard deletes the card file for this kind instead of writing one, so every dc_card search
  // fails.
  kNone,      // no card file
  kBlank,     // factory state
  kHotel,     // hotel number "5001" in sector 4
  kAlliance,  // hotel number "5001" in sector 4, alliance number "7001" in sector 11
  kForeign,   // sector 11 closed with a key of another system
};

// Sector s keeps its first data block at 4·s and its trailer at 4·s+3. So the number blocks used
// here are 16 (sector 4) and 44 (sector 11), and sector 11's trailer is block 47.
MifareCardFile MakeCard(Card kind) {
  // Every kind starts from the same blank. A kind therefore differs from kBlank only in the blocks
  // written below.
  MifareCardFile card = MifareCardFile::Blank({0x01, 0x02, 0x03, 0x04});
  if (kind == Card::kHotel || kind == Card::kAlliance)
    card.WriteBlock(16, test::CardNumberBlock("5001"));
  if (kind == Card::kAlliance) {
    card.WriteBlock(44, test::CardNumberBlock("7001"));
    // This trailer is the one the first alliance write installs on a blank card;
    // FirstAllianceWriteOnBlankCardInstallsSystemKey checks block 47 against it.
    card.WriteBlock(47, test::AllianceTrailerBlock());
  }
  if (kind == Card::kForeign) {
    // The first six bytes of the trailer are replaced. Sector 11 then authenticates with neither
    // key the member tries, which the foreign-card cases expect.
    Block trailer = card.ReadBlock(47);
    const uint8_t other_key[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    std::memcpy(trailer.data(), other_key, sizeof other_key);
    card.WriteBlock(47, trailer);
  }
  return card;
}

// The log file holds lines in the local encoding and TakeLog returns its raw bytes. Expected UTF-8
// lines must be converted the same way before comparing.
std::vector<std::string> Local(const std::vector<std::string>& utf8_lines) {
  std::vector<std::string> lines;
  for (const std::string& line : utf8_lines) lines.push_back(Utf8ToLocal(line));
  return lines;
}

// The member shares the option, log and reader pointers with the fixture. Tests change settings
// through option_ and inspect reader_->calls and forced results while the member runs. Members
// initialise in declaration order, so dir_ must stay declared first: the initialisers below call
// dir_.File.
class RfMemberTest : public ::testing::Test {
 protected:
  RfMemberTest()
      : option_(std::make_shared<TOption>(dir_.File("Option.ini"))),
        log_(std::make_shared<TLogFile>(dir_.File("test.LOG"))),
        reader_(std::make_shared<RecordingReader>(std::make_shared<SimReader>(CardPath()))),
        member_(std::make_shared<TRfMember>(option_, log_, reader_)) {}

  // The reader is built once on this path. LayCard rewrites the same file, so the tests can swap
  // cards without rebuilding the reader.
  std::string CardPath() const { return dir_.File("card.mfd"); }

  void LayCard(Card kind) {
    // ASSERT_TRUE in a void helper returns only from LayCard, not from the calling test, so a
    // failed save still lets the test run on.
    if (kind == Card::kNone) {
      std::remove(CardPath().c_str());
    } else {
      ASSERT_TRUE(MakeCard(kind).Save(CardPath()));
    }
  }

  // Opens the reader, then forgets its calls and log line.
  void Open() {
    // OpenPort itself records dc_init and dc_beep and writes one log line (see OpenAndClose). Both
    // are dropped here so expected sequences begin with the operation under test.
    ASSERT_TRUE(member_->OpenPort());
    // The handle is kept so Calls can put it in place of the h in expected calls.
    handle_ = member_->ReaderHandle();
    reader_->calls.clear();
    TakeLog();
  }

  // The log lines written since the last call, without their time stamps.
  std::vector<std::string> TakeLog() {
    // The file is deleted after reading, so the next call returns only lines written since this
    // one.
    const std::string text = test::ReadFile(log_->FileName);
    std::remove(log_->FileName.c_str());
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      // A last line without CRLF is taken to the end of the text. When the text ends in CRLF,
      // start becomes text.size() and no empty line is added.
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      EXPECT_GE(line.size(), kStampLength) << line;
      // substr throws if its position exceeds the size. The min keeps the position at most
      // line.size(), yielding an empty line instead.
      lines.push_back(line.substr(std::min(kStampLength, line.size())));
      start = end + 2;
    }
    return lines;
  }

  // "dc_card(h,1)=0" with h replaced by the open handle.
  std::vector<std::string> Calls(const std::vector<std::string>& calls) const {
    std::vector<std::string> expanded;
    for (std::string call : calls) {
      const size_t h = call.find("(h");
      if (h != std::string::npos) call.replace(h + 1, 1, std::to_string(handle_));
      expanded.push_back(call);
    }
    return expanded;
  }

  // The file is loaded anew on each call, so it shows what the simulated reader last saved. An
  // unloadable file records a failure and returns a default Block, making the comparison fail
  // rather than crash.
  Block CardBlock(int block) const {
    const std::optional<MifareCardFile> card = MifareCardFile::Load(CardPath());
    EXPECT_TRUE(card.has_value());
    return card ? card->ReadBlock(block) : Block{};
  }

  test::TempDir dir_;
  std::shared_ptr<TOption> option_;
  std::shared_ptr<TLogFile> log_;
  std::shared_ptr<RecordingReader> reader_;
  std::shared_ptr<TRfMember> member_;
  // This stays 0 until Open runs; OpenAndClose reads handles straight from ReaderHandle instead.
  int32_t handle_ = 0;
};

// Authentication with the first key succeeds only while sector 11 still has its blank trailer. The
// member then writes the trailer, loads the second key, selects the card again, re-authenticates
// and only then writes the number into block 44.
TEST_F(RfMemberTest, FirstAllianceWriteOnBlankCardInstallsSystemKey) {
  LayCard(Card::kBlank);
  Open();
  // Channel 11 sends the write to sector 11 whatever the Sector setting is.
  EXPECT_TRUE(member_->WriteCard("8001", "", "", "", 11));
  EXPECT_EQ(reader_->calls, Calls({
                                "dc_load_key_hex(h,0,11,FFFFFFFFFFFF)=0",
                                "dc_card(h,1)=0",
                                "dc_authentication(h,0,11)=0",
                                "dc_write_hex(h,47,A3C95E17B04DFF078069A3C95E17B04D)=0",
                                "dc_load_key_hex(h,0,11,A3C95E17B04D)=0",
                                "dc_card(h,1)=0",
                                "dc_authentication(h,0,11)=0",
                                "dc_write_hex(h,44,38303031000000000000000000000000)=0",
                                "dc_beep(h,10)=0",
                            }));
  EXPECT_EQ(TakeLog(), Local({"写Kavrin卡成功,卡号为:8001"}));
  EXPECT_EQ(CardBlock(47), test::AllianceTrailerBlock());
  EXPECT_EQ(CardBlock(44), test::CardNumberBlock("8001"));
}

// Authenticating with the first key returns 3 here, because the trailer is already installed. The
// member goes straight to the second key, never writes block 47, and leaves sector 4's number
// alone.
TEST_F(RfMemberTest, LaterAllianceWriteSkipsTheTrailer) {
  LayCard(Card::kAlliance);
  Open();
  EXPECT_TRUE(member_->WriteCard("8002", "", "", "", 11));
  EXPECT_EQ(reader_->calls, Calls({
                                "dc_load_key_hex(h,0,11,FFFFFFFFFFFF)=0",
                                "dc_card(h,1)=0",
                                "dc_authentication(h,0,11)=3",
                                "dc_load_key_hex(h,0,11,A3C95E17B04D)=0",
                                "dc_card(h,1)=0",
                                "dc_authentication(h,0,11)=0",
                                "dc_write_hex(h,44,38303032000000000000000000000000)=0",
                                "dc_beep(h,10)=0",
                            }));
  EXPECT_EQ(TakeLog(), Local({"写Kavrin卡成功,卡号为:8002"}));
  EXPECT_EQ(CardBlock(44), test::CardNumberBlock("8002"));
  EXPECT_EQ(CardBlock(16), test::CardNumberBlock("5001"));
}

// Channel -1 uses the Sector setting, 4 by default, with the first key. The recorded a_hex call
// follows the beep and receives the block's 32 hex digits.
TEST_F(RfMemberTest, HotelReadOnSector4) {
  LayCard(Card::kHotel);
  Open();
  TReadCardResult outputs;
  EXPECT_TRUE(member_->ReadCard(false, outputs, -1));
  EXPECT_EQ(outputs.CardNo, "5001");
  EXPECT_EQ(reader_->calls, Calls({
                                "dc_load_key_hex(h,0,4,FFFFFFFFFFFF)=0",
                                "dc_card(h,1)=0",
                                "dc_authentication(h,0,4)=0",
                                "dc_read_hex(h,16)=0",
                                "dc_beep(h,10)=0",
                                "a_hex(35303031000000000000000000000000,32)=0",
                            }));
  EXPECT_EQ(TakeLog(), Local({"读酒店卡成功,卡号为:5001"}));
}

// The other three fields are non-empty here. The whole-file comparison proves none of them is
// written anywhere on the card.
TEST_F(RfMemberTest, HotelWriteTouchesOnlyTheDataBlock) {
  LayCard(Card::kBlank);
  Open();
  EXPECT_TRUE(member_->WriteCard("8001", "x", "y", "z", -1));
  EXPECT_EQ(reader_->calls, Calls({
                                "dc_load_key_hex(h,0,4,FFFFFFFFFFFF)=0",
                                "dc_card(h,1)=0",
                                "dc_authentication(h,0,4)=0",
                                "dc_write_hex(h,16,38303031000000000000000000000000)=0",
                                "dc_beep(h,10)=0",
                            }));
  EXPECT_EQ(TakeLog(), Local({"写酒店卡成功,卡号为:8001"}));
  MifareCardFile expected = MakeCard(Card::kBlank);
  expected.WriteBlock(16, test::CardNumberBlock("8001"));
  const std::optional<MifareCardFile> card = MifareCardFile::Load(CardPath());
  ASSERT_TRUE(card);
  EXPECT_TRUE(std::ranges::equal(card->bytes(), expected.bytes()));
}

// sector is stored in Option Sector. forced maps a reader call's name to the result
// RecordingReader reports for it; the logged failure codes show the member passing that value on.
// channel is WriteCard's last argument.
struct WriteCase {
  std::string name;
  Card card;
  int32_t sector;
  std::map<std::string, int16_t> forced;
  int32_t channel;
  std::vector<std::string> log;  // UTF-8
};

TEST_F(RfMemberTest, FailedWritesLogTheirReasons) {
  // With no card, the alliance path searches twice, once per key, and logs that failure both times
  // before its two closing lines. Sector 4 is set in the alliance cases to show the Sector setting
  // is ignored on channel 11. -32768, the smallest int16_t, is logged in full. In sector 0 the
  // simulated write itself returns 5.
  const std::vector<WriteCase> cases = {
      {"alliance, no card",
       Card::kNone,
       4,
       {},
       11,
       {"寻卡失败", "寻卡失败", "密码校验失败，非Kavrin卡", "初始化卡Kavrin卡错误"}},
      {"alliance, foreign sector 11",
       Card::kForeign,
       4,
       {},
       11,
       {"密码校验失败，非Kavrin卡", "初始化卡Kavrin卡错误"}},
      {"alliance, trailer write fails",
       Card::kBlank,
       4,
       {{"dc_write_hex", -3}},
       11,
       {"对空白卡修改扇区密码出错!", "初始化卡Kavrin卡错误"}},
      {"alliance, data write fails",
       Card::kAlliance,
       4,
       {{"dc_write_hex", -32768}},
       11,
       {"写Kavrin卡失败:-32768"}},
      {"hotel, no card", Card::kNone, 4, {}, -1, {"寻卡失败", "校验酒店卡错误"}},
      {"hotel, data write fails", Card::kHotel, 4, {{"dc_write_hex", -3}}, -1, {"写酒店卡失败:-3"}},
      {"hotel, sector 0 is the maker's block", Card::kBlank, 0, {}, -1, {"写酒店卡失败:5"}},
      // The key does not load for a sector the card lacks: no line of its own.
      {"hotel, sector 20", Card::kBlank, 20, {}, -1, {"校验酒店卡错误"}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    LayCard(c.card);
    // Open runs before forced is assigned. Clearing forced at the end of each case keeps one
    // case's forced results out of the next case's OpenPort.
    Open();
    option_->Sector.Set(c.sector);
    reader_->forced = c.forced;
    const std::string before = test::ReadFile(CardPath());
    EXPECT_FALSE(member_->WriteCard("8001", "", "", "", c.channel));
    EXPECT_EQ(TakeLog(), Local(c.log));
    // Only cases that force no result check that the card file kept every byte.
    if (c.forced.empty()) {
      EXPECT_EQ(test::ReadFile(CardPath()), before);
    }
    reader_->forced.clear();
  }
}

// two_channel and kavrin are stored in IsTwoChannelCard and IsKavrinCard. ok is ReadCard's
// expected return and card_no the number it must leave in CardNo.
struct ReadCase {
  std::string name;
  Card card;
  bool two_channel;
  bool kavrin;
  int32_t channel;
  std::map<std::string, int16_t> forced;
  bool ok;
  std::string card_no;
  std::vector<std::string> log;  // UTF-8
};

TEST_F(RfMemberTest, ReadWays) {
  // Channel 0 reads sector 4 even on an alliance card. IsKavrinCard reads sector 11 whatever the
  // channel and never falls back. Two-channel mode tries sector 11 first and falls back to sector
  // 4 when authentication fails, even over IsKavrinCard. A block-read failure after authentication
  // ends the read with no fall-back. A blank card reads as success with an empty number.
  const std::vector<ReadCase> cases = {
      {"hotel", Card::kHotel, false, false, -1, {}, true, "5001", {"读酒店卡成功,卡号为:5001"}},
      {"hotel, channel 0",
       Card::kAlliance,
       false,
       false,
       0,
       {},
       true,
       "5001",
       {"读酒店卡成功,卡号为:5001"}},
      {"alliance on a hotel card", Card::kHotel, false, false, 11, {}, false, "", {"不是Kavrin卡"}},
      {"alliance",
       Card::kAlliance,
       false,
       false,
       11,
       {},
       true,
       "7001",
       {"读Kavrin卡成功,卡号为:7001"}},
      {"forced alliance ignores channel",
       Card::kAlliance,
       false,
       true,
       -1,
       {},
       true,
       "7001",
       {"读Kavrin卡成功,卡号为:7001"}},
      {"forced alliance never falls back",
       Card::kHotel,
       false,
       true,
       -1,
       {},
       false,
       "",
       {"不是Kavrin卡"}},
      {"two-channel on an alliance card",
       Card::kAlliance,
       true,
       false,
       -1,
       {},
       true,
       "7001",
       {"读Kavrin卡成功,卡号为:7001"}},
      {"two-channel falls back",
       Card::kHotel,
       true,
       false,
       11,
       {},
       true,
       "5001",
       {"不是Kavrin卡,开始读酒店卡", "读酒店卡成功,卡号为:5001"}},
      {"two-channel wins over forced alliance",
       Card::kHotel,
       true,
       true,
       11,
       {},
       true,
       "5001",
       {"不是Kavrin卡,开始读酒店卡", "读酒店卡成功,卡号为:5001"}},
      {"two-channel, block read fails: no fall-back",
       Card::kAlliance,
       true,
       false,
       -1,
       {{"dc_read_hex", -2}},
       false,
       "",
       {"读Kavrin卡失败:-2"}},
      {"hotel, block read fails",
       Card::kHotel,
       false,
       false,
       -1,
       {{"dc_read_hex", 7}},
       false,
       "",
       {"读酒店卡失败:7"}},
      {"alliance, block read fails",
       Card::kAlliance,
       false,
       false,
       11,
       {{"dc_read_hex", -1}},
       false,
       "",
       {"读Kavrin卡失败:-1"}},
      {"hotel, no card",
       Card::kNone,
       false,
       false,
       -1,
       {},
       false,
       "",
       {"寻卡失败", "密码校验失败，非本系统卡或者卡片已损坏"}},
      {"two-channel, no card",
       Card::kNone,
       true,
       false,
       -1,
       {},
       false,
       "",
       {"寻卡失败", "不是Kavrin卡,开始读酒店卡", "寻卡失败",
        "密码校验失败，非系统卡或者卡片已损坏"}},
      {"blank card reads an empty number",
       Card::kBlank,
       false,
       false,
       -1,
       {},
       true,
       "",
       {"读酒店卡成功,卡号为:"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    LayCard(c.card);
    Open();
    option_->IsTwoChannelCard.Set(c.two_channel);
    option_->IsKavrinCard.Set(c.kavrin);
    reader_->forced = c.forced;
    const std::string before = test::ReadFile(CardPath());
    // Every field starts non-empty, so the checks below prove ReadCard clears all five, even when
    // it fails.
    TReadCardResult outputs{"stale", "stale", "stale", "stale", "stale"};
    EXPECT_EQ(member_->ReadCard(true, outputs, c.channel), c.ok);
    EXPECT_EQ(outputs.CardNo, c.card_no);
    // The four other fields are concatenated, so a single comparison shows each one is empty.
    EXPECT_EQ(outputs.Password + outputs.ExpireDate + outputs.GuestName + outputs.Score, "");
    EXPECT_EQ(TakeLog(), Local(c.log));
    EXPECT_EQ(test::ReadFile(CardPath()), before) << "a read changed the card";
    // The buzzer sounds exactly once, after a successful read.
    EXPECT_EQ(std::ranges::count(reader_->calls, "dc_beep(" + std::to_string(handle_) + ",10)=0"),
              c.ok ? 1 : 0);
    reader_->forced.clear();
  }
}

// A number is accepted only if its bytes in the local encoding fit one 16-byte block. The 16-digit
// number and the eight two-byte characters fill it exactly, while 17 digits or 18 bytes are
// refused. Spaces are kept as written, an empty number is accepted and reads back empty, and a
// number with a NUL byte inside is refused.
TEST_F(RfMemberTest, CardNumbersTheBlockHoldsExactly) {
  const std::string gbk8 = Utf8ToLocal("会员一二三四五六");    // 16 bytes
  const std::string gbk9 = Utf8ToLocal("会员一二三四五六七");  // 18 bytes
  struct Case {
    std::string card_no;
    bool accepted;
  };
  // The literal is split after "\0" so the following 1 is not read as part of an octal escape; the
  // length 4 keeps the NUL inside the string.
  const std::vector<Case> cases = {
      {"1234567890123456", true},
      {"", true},
      {gbk8, true},
      {" 8001 ", true},
      {"12345678901234567", false},
      {gbk9, false},
      {std::string("80\0"
                   "1",
                   4),
       false},
  };
  // Each number goes through both the hotel path (sector 4) and the alliance path (sector 11).
  for (int32_t channel : {-1, 11}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "channel " << channel << ", number " << c.card_no);
      LayCard(Card::kBlank);
      Open();
      EXPECT_EQ(member_->WriteCard(c.card_no, "", "", "", channel), c.accepted);
      if (!c.accepted) {
        // Rejection happens before any reader call, so the card stays exactly as laid.
        EXPECT_TRUE(reader_->calls.empty()) << "the reader was used";
        EXPECT_EQ(TakeLog(),
                  std::vector<std::string>{Utf8ToLocal("卡号无效,拒绝写卡:") + c.card_no});
        // ReadFile returns chars and bytes() returns uint8_t values, so each char is cast before
        // comparing.
        EXPECT_TRUE(std::ranges::equal(test::ReadFile(CardPath()), MakeCard(Card::kBlank).bytes(),
                                       [](char a, uint8_t b) { return uint8_t(a) == b; }));
        continue;
      }
      // The write's own log line is dropped, so back() below is the read's success line.
      TakeLog();
      TReadCardResult outputs;
      EXPECT_TRUE(member_->ReadCard(false, outputs, channel));
      EXPECT_EQ(outputs.CardNo, c.card_no);
      EXPECT_EQ(TakeLog().back(),
                Utf8ToLocal(channel == 11 ? "读Kavrin卡成功,卡号为:" : "读酒店卡成功,卡号为:") +
                    c.card_no);
    }
  }
}

TEST_F(RfMemberTest, SettingsAreReadAfreshForEveryOperation) {
  LayCard(Card::kBlank);
  Open();
  EXPECT_TRUE(member_->WriteCard("4444", "", "", "", -1));
  // Sector 5 makes the next write go to block 20 (5·4), leaving the first number in block 16.
  option_->Sector.Set(5);
  EXPECT_TRUE(member_->WriteCard("5555", "", "", "", -1));
  EXPECT_EQ(CardBlock(16), test::CardNumberBlock("4444"));
  EXPECT_EQ(CardBlock(20), test::CardNumberBlock("5555"));
  TReadCardResult outputs;
  EXPECT_TRUE(member_->ReadCard(false, outputs, -1));
  EXPECT_EQ(outputs.CardNo, "5555");
  // Reads follow the setting too: going back to sector 4 returns the first number.
  option_->Sector.Set(4);
  EXPECT_TRUE(member_->ReadCard(false, outputs, -1));
  EXPECT_EQ(outputs.CardNo, "4444");
  // The read now goes to sector 11, where the blank card holds no alliance number, so it fails.
  option_->IsKavrinCard.Set(true);
  EXPECT_FALSE(member_->ReadCard(false, outputs, -1));
}

TEST_F(RfMemberTest, OpenAndClose) {
  LayCard(Card::kBlank);
  struct Case {
    std::string port_name;
    int port;
    bool opens;
  };
  // A name outside the port table gives a port no reader has.
  for (const Case& c : std::vector<Case>{
           {"COM1", 0, true}, {"USB1", 1001, true}, {"COM3", 2, true}, {"com1", -1, false}}) {
    // Port names are matched case-sensitively: "com1" misses the table, dc_init gets -1, and the
    // negative handle it returns means the open failed. dc_init always gets 115200 as its second
    // argument, and its result becomes the handle.
    SCOPED_TRACE(c.port_name);
    option_->PortName.Set(c.port_name);
    reader_->calls.clear();
    EXPECT_EQ(member_->OpenPort(), c.opens);
    const int32_t handle = member_->ReaderHandle();
    std::vector<std::string> calls = {"dc_init(" + std::to_string(c.port) +
                                      ",115200)=" + std::to_string(handle)};
    if (c.opens) {
      EXPECT_GT(handle, 0);
      calls.push_back("dc_beep(" + std::to_string(handle) + ",10)=0");
    } else {
      EXPECT_LT(handle, 0);
    }
    EXPECT_EQ(reader_->calls, calls);
    EXPECT_EQ(TakeLog(),
              std::vector<std::string>{
                  Utf8ToLocal(c.opens ? "卡设备打开成功:" : "卡设备打开失败:") + c.port_name});
  }
  // After the failed open the handle is negative: closing touches no reader.
  reader_->calls.clear();
  // ClosePort still returns true when no reader is open.
  EXPECT_TRUE(member_->ClosePort());
  EXPECT_TRUE(reader_->calls.empty());

  option_->PortName.Set("COM1");
  ASSERT_TRUE(member_->OpenPort());
  const std::string h = std::to_string(member_->ReaderHandle());
  reader_->calls.clear();
  TakeLog();
  // The first close sends dc_reset with 10 and then dc_exit. The second close finds the handle at
  // -1 and makes no calls. Neither close writes a log line, and the member still reports itself
  // available.
  EXPECT_TRUE(member_->ClosePort());
  EXPECT_TRUE(member_->ClosePort());
  EXPECT_EQ(reader_->calls,
            (std::vector<std::string>{"dc_reset(" + h + ",10)=0", "dc_exit(" + h + ")=0"}));
  EXPECT_EQ(member_->ReaderHandle(), -1);
  EXPECT_TRUE(member_->IsAvailable());
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(RfMemberTest, BeepAndShowOption) {
  int shown = 0;
  // The fourth constructor argument is what ShowOption runs; it never touches the reader.
  TRfMember member(option_, log_, reader_, [&] { ++shown; });
  ASSERT_TRUE(member.OpenPort());
  const std::string h = std::to_string(member.ReaderHandle());
  reader_->calls.clear();
  member.Beep();
  member.ShowOption();
  EXPECT_EQ(reader_->calls, std::vector<std::string>{"dc_beep(" + h + ",10)=0"});
  EXPECT_EQ(shown, 1);
  // member_ was built without this argument, so ShowOption runs nothing here.
  member_->ShowOption();  // no dialog supplied: nothing happens
}

}  // namespace
}  // namespace kq
