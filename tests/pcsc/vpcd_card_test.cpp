// The virtual PC/SC card's answers, message by message, on a real card file.

#include "vpcd/VpcdCard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "reader/HexText.h"
#include "reader/MifareCardFile.h"
#include "support/TestSupport.h"

namespace kq {
namespace {

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits.push_back(c);
  }
  std::vector<uint8_t> bytes(digits.size() / 2);
  EXPECT_TRUE(FromHex(digits, bytes.data())) << hex;
  return bytes;
}

class VpcdCardTest : public ::testing::Test {
 protected:
  VpcdCardTest() : path_(dir_.File("card.mfd")), card_(path_) {
    MifareCardFile blank = MifareCardFile::Blank({0x11, 0x22, 0x33, 0x44});
    blank.WriteBlock(16, {'8', '0', '0', '1'});
    EXPECT_TRUE(blank.Save(path_));
  }

  // The answer to a message given in hex, as hex ("" when none, "gone" when
  // the card has left the field).
  std::string Send(const std::string& hex) {
    const VpcdCard::Answer answer = card_.Handle(Bytes(hex));
    if (answer.card_gone) return "gone";
    return answer.reply ? ToHex(answer.bytes) : "";
  }

  test::TempDir dir_;
  std::string path_;
  VpcdCard card_;
};

TEST_F(VpcdCardTest, StorageCardCommands) {
  struct Step {
    std::string message;
    std::string answer;
  };
  const std::vector<Step> steps = {
      {"04",
       "3B8F8001804F0CA00000030603000100000000"
       "6A"},      // ATR
      {"01", ""},  // power on
      {"FF CA 00 00 00", "112233449000"},
      {"FF B0 00 10 10", "6300"},  // not authenticated
      {"FF CA 00 00 00", "112233449000"},
      {"FF 82 00 00 06 FFFFFFFFFFFF", "9000"},
      {"FF 86 00 00 05 01 00 10 60 00", "9000"},
      {"FF B0 00 10 10",
       "38303031000000000000000000000000"
       "9000"},
      {"FF D6 00 11 10 39303032000000000000000000000000", "9000"},
      {"FF B0 00 11 10",
       "39303032000000000000000000000000"
       "9000"},
      {"FF B0 00 13 10",
       "000000000000FF078069FFFFFFFFFFFF"
       "9000"},                                                     // key A hidden
      {"FF B0 00 14 10", "6300"},                                   // another sector
      {"FF 88 00 00 60 00", "9000"},                                // older authenticate
      {"FF D6 00 00 10 00000000000000000000000000000000", "6300"},  // block 0
      {"FF 86 00 00 05 01 00 2C 61 00", "6300"},                    // key B
      {"FF 86 00 00 05 01 00 2C 60 01", "6300"},                    // empty key slot
      {"FF 82 00 01 06 A3C95E17B04D", "9000"},
      {"FF 86 00 00 05 01 00 2C 60 01", "6300"},  // wrong key for sector 11
      {"FF 86 00 00 05 01 00 40 60 00", "6300"},  // no such sector
      {"FF 00 40 00 04 01 01 01 01", "9000"},     // buzzer
      {"FF B0 00 10", "6700"},
      {"FF D6 00 10 04 01020304", "6700"},
      {"FF 84 00 00 00", "6A81"},
      {"00 A4 04 00 00", "6E00"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(Send(step.message), step.answer) << step.message;
  }
  EXPECT_EQ(MifareCardFile::Load(path_)->ReadBlock(17),
            (MifareCardFile::Block{'9', '0', '0', '2'}));
}

TEST_F(VpcdCardTest, CardLeavingTheField) {
  EXPECT_EQ(Send("FF CA 00 00 00"), "112233449000");
  EXPECT_TRUE(card_.CardPresent());

  // Another card laid in its place: the selected one has left.
  ASSERT_TRUE(MifareCardFile::Blank({0x99, 0x99, 0x99, 0x99}).Save(path_));
  EXPECT_FALSE(card_.CardPresent());
  EXPECT_EQ(Send("04"), "gone");
  EXPECT_EQ(Send("FF 82 00 00 06 FFFFFFFFFFFF"), "9000");
  EXPECT_EQ(Send("FF 86 00 00 05 01 00 10 60 00"), "gone");

  // No file: no card at all, and writing brings none back.
  ASSERT_EQ(std::remove(path_.c_str()), 0);
  VpcdCard fresh(path_);
  const VpcdCard::Answer atr = fresh.Handle(Bytes("04"));
  EXPECT_TRUE(atr.card_gone);
  EXPECT_TRUE(fresh.Handle(Bytes("FF CA 00 00 00")).card_gone);
  EXPECT_TRUE(fresh.Handle(Bytes("FF D6 00 10 10 39303032000000000000000000000000")).reply)
      << "an idle card just refuses";
  EXPECT_FALSE(test::FileExists(path_));
}

}  // namespace
}  // namespace kq
