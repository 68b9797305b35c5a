// Case-insensitive comparison of GBK text, by the GBK locale's case rules.
#include "text/LocalCase.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <map>
#include <string>
#include <vector>

#include "text/TextConversion.h"

namespace kq {
namespace {

TEST(LocalCaseTest, LettersFoldToTheirOtherCaseInEveryScriptGbkHolds) {
  struct Case {
    std::string a;  // UTF-8, compared in GBK
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", true},
      {"ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰＱＲＳＴＵＶＷＸＹＺ",
       "ａｂｃｄｅｆｇｈｉｊｋｌｍｎｏｐｑｒｓｔｕｖｗｘｙｚ", true},
      {"ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ", "αβγδεζηθικλμνξοπρστυφχψω", true},
      {"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", "абвгдеёжзийклмнопрстуфхцчшщъыьэюя", true},
      {"ⅠⅡⅢⅣⅤⅥⅦⅧⅨⅩ", "ⅰⅱⅲⅳⅴⅵⅶⅷⅸⅹ", true},
      {"Req会员Ж", "rEQ会员ж", true},
      // Different letters stay different.
      {"Е", "ё", false},
      {"Α", "β", false},
      {"Ж", "З", false},
      {"Ω", "ω ", false},
      // A full-width letter is not its ASCII letter; Latin A, Greek Α and
      // Cyrillic А are three letters.
      {"Ａ", "A", false},
      {"ａ", "A", false},
      {"A", "Α", false},
      {"Α", "А", false},
      // Symbols beside the letters are not folded.
      {"＠", "｀", false},
      {"［", "｛", false},
  };
  for (const Case& c : cases) {
    const std::string a = Utf8ToLocal(c.a);
    const std::string b = Utf8ToLocal(c.b);
    EXPECT_EQ(SameTextLocal(a, b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(SameTextLocal(b, a), c.same) << c.b << " / " << c.a;
  }
}

TEST(LocalCaseTest, TextIsWalkedCharacterByCharacter) {
  struct Case {
    std::string a;  // GBK bytes
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"x\xA7\xA1y", "X\xA7\xD1Y", true},  // xАy, XаY
      // A trail byte in 0x41-0x5A / 0x61-0x7A is no ASCII letter.
      {"\x81\x41", "\x81\x61", false},
      {"\xA7\x41", "\xA7\x61", false},
      // Ё followed by a lone A1 / D1: those are not А and а.
      {"\xA7\xA7\xA1", "\xA7\xD7\xD1", false},
      {"\xA7\xA7\xA1", "\xA7\xD7\xA1", true},
      // ＇ (A3A7) followed by a lone C1 / E1.
      {"\xA3\xA7\xC1", "\xA3\xA7\xE1", false},
      // A lead byte at the end stands alone and is compared as it is.
      {"a\xA7", "A\xA7", true},
      {"a\xA7", "A\xA6", false},
      // A double-byte character where the other text has a single byte.
      {"\xA7\xA1"
       "a",
       "a\xA7\xD1", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameTextLocal(c.a, c.b), c.same)
        << ::testing::PrintToString(c.a) << " / " << ::testing::PrintToString(c.b);
    EXPECT_EQ(SameTextLocal(c.b, c.a), c.same)
        << ::testing::PrintToString(c.b) << " / " << ::testing::PrintToString(c.a);
  }
}

#ifndef _WIN32  // needs the C library's C.UTF-8 locale (newlocale, towupper_l)
// Every double-byte GBK character against Unicode's case rules (the C.UTF-8
// locale's towupper): the characters with the same upper-case form compare
// equal, and in the symbol rows (A1-A9, where GBK keeps its non-Chinese
// letters) no two others do. A character whose trail byte is an ASCII letter
// never equals the one with the other case of that byte.
TEST(LocalCaseTest, AgreesWithUnicodeCaseRulesOnEveryGbkCharacter) {
  const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  ASSERT_NE(unicode, static_cast<locale_t>(0)) << "the C.UTF-8 locale is missing";
  struct Character {
    std::string bytes;
    wint_t upper;
  };
  std::vector<Character> characters;
  std::map<wint_t, std::vector<std::string>> by_upper;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      const std::u16string text = FromLocalText(bytes);
      if (text.size() != 1 || text == u"?") continue;  // not a GBK character
      const wint_t upper = towupper_l(text[0], unicode);
      characters.push_back({bytes, upper});
      by_upper[upper].push_back(bytes);
    }
  }
  freelocale(unicode);
  ASSERT_GT(characters.size(), 20000u);

  for (const auto& [upper, group] : by_upper) {
    for (const std::string& a : group) {
      for (const std::string& b : group) EXPECT_TRUE(SameTextLocal(a, b)) << LocalToUtf8(a + b);
    }
  }

  std::vector<const Character*> symbols;
  for (const Character& c : characters) {
    const auto lead = static_cast<unsigned char>(c.bytes[0]);
    if (lead >= 0xA1 && lead <= 0xA9) symbols.push_back(&c);
    const auto trail = static_cast<unsigned char>(c.bytes[1]);
    if ((trail >= 'A' && trail <= 'Z') || (trail >= 'a' && trail <= 'z')) {
      const std::string flipped{c.bytes[0], static_cast<char>(trail ^ 0x20)};
      EXPECT_FALSE(SameTextLocal(c.bytes, flipped)) << LocalToUtf8(c.bytes);
    }
  }
  for (const Character* a : symbols) {
    for (const Character* b : symbols) {
      if (a->upper != b->upper) {
        EXPECT_FALSE(SameTextLocal(a->bytes, b->bytes)) << LocalToUtf8(a->bytes + b->bytes);
      }
    }
  }
}

#endif
}  // namespace
}  // namespace kq
