// The masks of guest identity data in the operation log: whole GBK
// characters, never half of one.
#include "log/IdentityMask.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "text/TextConversion.h"

namespace kq::test {
namespace {

// Cases in UTF-8; the masks work on the GBK bytes.
struct MaskCase {
  std::string text;
  std::string masked;
};

void ExpectMasks(std::string (*mask)(std::string_view), std::span<const MaskCase> cases) {
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string masked = mask(Utf8ToLocal(c.text));
    EXPECT_EQ(LocalToUtf8(masked), c.masked);
    // Still GBK that converts back as it is: no half character left.
    EXPECT_EQ(Utf8ToLocal(LocalToUtf8(masked)), masked);
  }
}

TEST(IdentityMaskTest, NamesKeepTheirFirstAndLastCharacter) {
  const MaskCase cases[] = {
      {"", ""},
      {"A", "A"},
      {"王", "王"},  // one character: kept
      {"Li", "L*"},  // two: the first kept
      {"王五", "王*"},
      {"Bob", "B*b"},
      {"张三丰", "张*丰"},
      {"欧阳娜娜", "欧**娜"},
      {"John Smith", "J********h"},
      {"王Li", "王*i"},           // GBK and ASCII mixed
      {"Ｚｈａｎｇ", "Ｚ***ｇ"},  // full-width letters are double-byte
  };
  ExpectMasks(&MaskName, cases);
}

TEST(IdentityMaskTest, IdentityNumbersKeepTheirLastFour) {
  const MaskCase cases[] = {
      {"", ""},
      {"7", "*"},
      {"123", "***"},
      {"1234", "****"},  // four or fewer: all of it would show
      {"12345", "*2345"},
      {"110101199001011234", "**************1234"},
      {"11010119900101123X", "**************123X"},
      {"护照E1234567", "******4567"},
  };
  ExpectMasks(&MaskIdNumber, cases);
}

TEST(IdentityMaskTest, MaskAfterKeepsOnlyTheFirstCharacters) {
  const struct {
    std::string text;
    size_t keep;
    std::string masked;
  } cases[] = {
      {"北京市东城区1号", 0, "********"},
      {"", 0, ""},
      {"1990-01-01", 4, "1990******"},
      {"1990", 4, "1990"},
      {"19", 4, "19"},
      {"一九九〇年", 4, "一九九〇*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LocalToUtf8(MaskAfter(Utf8ToLocal(c.text), c.keep)), c.masked);
  }
}

// A lead byte at the very end stands alone; a trail byte that looks like
// ASCII ('@' is 0x40) goes with its lead.
TEST(IdentityMaskTest, BytesThatAreNotWholeCharactersStillMaskByCharacter) {
  EXPECT_EQ(MaskName(std::string("A\x81@B")), "A*B");    // 0x81 0x40 is one character
  EXPECT_EQ(MaskName(std::string("AB\x81")), "A*\x81");  // a lone lead byte at the end
  EXPECT_EQ(MaskIdNumber(std::string("\xD5\xC5"
                                     "12345")),
            "**2345");
}

}  // namespace
}  // namespace kq::test
