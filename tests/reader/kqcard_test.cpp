// The kqcard tool run as a program: making blank cards and showing cards.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reader/MifareCardFile.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq {
namespace {

test::RunResult Kqcard(const std::vector<std::string>& args) {
  return test::Run(test::BinaryPath("kqcard"), args);
}

std::string Bytes(const MifareCardFile& card) {
  return {reinterpret_cast<const char*>(card.bytes().data()), card.bytes().size()};
}

TEST(KqcardTest, NewWritesABlankCard) {
  test::TempDir dir;
  const std::string path = dir.File("SimCard.mfd");
  test::RunResult result = Kqcard({"new", path});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(test::ReadFile(path), Bytes(MifareCardFile::Blank({0x01, 0x02, 0x03, 0x04})));

  // An existing card is kept unless --force is given.
  result = Kqcard({"new", path, "--uid", "CAFE0042"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("--force"), std::string::npos) << result.err;
  EXPECT_EQ(test::ReadFile(path), Bytes(MifareCardFile::Blank({0x01, 0x02, 0x03, 0x04})));

  result = Kqcard({"new", "--force", path, "--uid", "cafe0042"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(test::ReadFile(path), Bytes(MifareCardFile::Blank({0xCA, 0xFE, 0x00, 0x42})));

  // The UID after '=' is the same; --force takes no value.
  result = Kqcard({"new", "--force", path, "--uid=0A0B0C0D"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(test::ReadFile(path), Bytes(MifareCardFile::Blank({0x0A, 0x0B, 0x0C, 0x0D})));
  result = Kqcard({"new", "--force=1", path});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "kqcard: option --force takes no value (see kqcard --help)\n");
  EXPECT_EQ(test::ReadFile(path), Bytes(MifareCardFile::Blank({0x0A, 0x0B, 0x0C, 0x0D})));

  result = Kqcard({"new", dir.File("missing/dir/card.mfd")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST(KqcardTest, UsageErrors) {
  test::TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"new"},
      {"new", dir.File("a.mfd"), "--uid"},
      {"new", dir.File("a.mfd"), "--uid", "123"},
      {"new", dir.File("a.mfd"), "--uid", "12345678A"},
      {"new", dir.File("a.mfd"), "--uid", "1234567G"},
      {"new", dir.File("a.mfd"), "--colour"},
      {"new", dir.File("a.mfd"), "--uid="},
      {"new", dir.File("a.mfd"), "--uid=123"},
      {"new", dir.File("a.mfd"), "--colour=red"},
      {"new", dir.File("a.mfd"), "--help=no"},
      {"new", dir.File("a.mfd"), dir.File("b.mfd")},
      {"show"},
      {"show", dir.File("a.mfd"), dir.File("b.mfd")},
  };
  for (const std::vector<std::string>& args : cases) {
    const test::RunResult result = Kqcard(args);
    EXPECT_EQ(result.exit_code, 2) << testing::PrintToString(args);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  EXPECT_FALSE(test::FileExists(dir.File("a.mfd")));
  const test::RunResult help = Kqcard({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("kqcard new FILE"), std::string::npos);
  const test::RunResult version = Kqcard({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "kqcard " KQ_VERSION "\n");
}

TEST(KqcardTest, ShowPrintsKeysAccessBitsDataAndCardNumbers) {
  test::TempDir dir;
  const std::string path = dir.File("card.mfd");
  MifareCardFile card = MifareCardFile::Blank({0xCA, 0xFE, 0x00, 0x42});
  MifareCardFile::Block number{};
  std::memcpy(number.data(), "8001", 4);
  card.WriteBlock(16, number);
  const std::string gbk = Utf8ToLocal("会员卡号");
  MifareCardFile::Block chinese{};
  std::memcpy(chinese.data(), gbk.data(), gbk.size());
  card.WriteBlock(44, chinese);
  card.WriteBlock(47, {0xA3, 0xC9, 0x5E, 0x17, 0xB0, 0x4D, 0xFF, 0x07, 0x80, 0x69, 0xA3, 0xC9, 0x5E,
                       0x17, 0xB0, 0x4D});
  card.WriteBlock(20, {'8', '0', 0, '1'});  // not a card number: data after the zero
  card.WriteBlock(51, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x81, 0x69});
  ASSERT_TRUE(card.Save(path));

  const test::RunResult result = Kqcard({"show", path});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string& out = result.out;
  const std::vector<std::string> expected = {
      "UID CAFE0042, check byte 76 (correct)",
      "Sector 4\n",
      "  block 16  38303031000000000000000000000000  \"8001\"\n",
      "  block 20  38300031000000000000000000000000\n",
      "Sector 11\n  key A   A3C95E17B04D\n"
      "  access  FF0780 69  C1C2C3 block 44 000, block 45 000, block 46 000, trailer 001\n"
      "  key B   A3C95E17B04D\n",
      "  block 44  " + std::string("BBE1D4B1BFA8BAC50000000000000000") + "  \"会员卡号\"\n",
      "  access  FF0781 69  inconsistent",
  };
  for (const std::string& text : expected) {
    EXPECT_NE(out.find(text), std::string::npos) << "missing: " << text << "\nin:\n" << out;
  }
  EXPECT_EQ(std::count(out.begin(), out.end(), '"'), 4) << out;
}

TEST(KqcardTest, ShowRefusesWhatIsNotACard) {
  test::TempDir dir;
  test::WriteFile(dir.File("short.mfd"), std::string(1000, '\0'));
  for (const std::string& path : {dir.File("short.mfd"), dir.File("absent.mfd")}) {
    const test::RunResult result = Kqcard({"show", path});
    EXPECT_EQ(result.exit_code, 1) << path;
    EXPECT_NE(result.err.find(path), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace kq
