#include "text/TextConversion.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kq {
namespace {

// Shows code units as hex for readable failure messages.
std::string Units(const std::u16string& text) {
  std::string out;
  char buffer[8];
  for (const char16_t unit : text) {
    std::snprintf(buffer, sizeof(buffer), "%04X ", static_cast<unsigned>(unit));
    out += buffer;
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char buffer[4];
  for (const char byte : bytes) {
    std::snprintf(buffer, sizeof(buffer), "%02X ", static_cast<unsigned char>(byte));
    out += buffer;
  }
  return out;
}

struct DecodeCase {
  std::string bytes;
  std::u16string expected;
};

TEST(DecodeUtf8Test, DecodesEachForm) {
  const DecodeCase cases[] = {
      {"", u""},
      {"Req", u"Req"},
      {"\x41\xE4\xBD\xA0", u"\u0041\u4F60"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE8\xAF\xBB\xE5\x8D\xA1", u"读卡"},
      {std::string("\x00", 1), std::u16string(1, u'\0')},
      // The lenient lead bytes: 80-9F two-byte, A0-BF and F5-FF three-byte.
      {"\x80\x80", std::u16string(1, u'\0')},
      {"\x9F\xBF", u"\u07FF"},
      {"\xA0\x80\x80", std::u16string(1, u'\0')},
      {"\xF5\x80\x80", u"\u5000"},
      {"\xFF\xBF\xBF", u"\uFFFF"},
      {"\xED\xA0\x80", std::u16string(1, char16_t{0xD800})},
      // Four-byte forms give the character they encode.
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF0\x90\x80\x80", u"\U00010000"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"A\xF0\xA0\x80\x8B"
       "B",
       u"A\U0002000BB"},
      {"\xF0\x80\x80\x80", std::u16string(1, u'\0')},  // overlong, read leniently
      {"\xF0\x8F\xBF\xBF", u"\uFFFF"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(Units(DecodeUtf8(c.bytes)), Units(c.expected)) << Hex(c.bytes);
  }
}

TEST(DecodeUtf8Test, AnyMalformedSequenceEmptiesTheWholeText) {
  const std::string cases[] = {
      "\x41\xC3",              // missing follow-up
      "\xC4\xE3",              // GBK bytes
      "hello \xC3\x41 world",  // follow-up out of range
      "\xE4\xBD",              // truncated three-byte form
      "\xE4\x41\xA0",
      "\xE4\xBD\xC0",
      "\xF5\x80",
      "\xF0\x9F\x98",      // truncated four-byte form
      "\xF0\x9F\x98\x41",  // third follow-up out of range
      "\xF0\x9F\x41\x80",
      "\xF0\x41\x98\x80",
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF4\xBF\xBF\xBF",
      "\xF0\x9F\x98\x80\xF0",
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(DecodeUtf8(bytes), u"") << Hex(bytes);
  }
}

struct EncodeCase {
  std::u16string text;
  std::string expected;
};

TEST(EncodeUtf8Test, EncodesEachCodeUnitOnItsOwn) {
  const EncodeCase cases[] = {
      {u"", ""},
      {u"A", "A"},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      {u"\u007F", "\x7F"},
      {u"\u0080", "\xC2\x80"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u07FF", "\xDF\xBF"},
      {u"\u0800", "\xE0\xA0\x80"},
      {u"\u4F60", "\xE4\xBD\xA0"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},  // a surrogate pair: two three-byte forms
      {u"读卡成功", "\xE8\xAF\xBB\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F"},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(Hex(EncodeUtf8(c.text)), Hex(c.expected)) << Units(c.text);
  }
}

TEST(EncodeUtf8Test, EveryCodeUnitDecodesBack) {
  for (unsigned unit = 0; unit < 0x10000; ++unit) {
    const std::u16string text(1, static_cast<char16_t>(unit));
    ASSERT_EQ(DecodeUtf8(EncodeUtf8(text)), text) << unit;
  }
}

TEST(LocalTextTest, ConvertsToGbk) {
  const EncodeCase cases[] = {
      {u"", ""},
      {u"ReadMemberCard 123", "ReadMemberCard 123"},
      {u"读卡成功", "\xB6\xC1\xBF\xA8\xB3\xC9\xB9\xA6"},
      {u"a你b",
       "a\xC4\xE3"
       "b"},
      {u"\u20AC", "\x80"},
      {u"A\u0E01\u0E02B", "A??B"},  // Thai: not in GBK, one "?" per character
      {u"x\U0001F600y", "x?y"},     // a surrogate pair is one character
      {u"\U0001F600\U0001F600", "??"},
      {std::u16string{u'a', char16_t{0xD83D}, u'b'}, "a?b"},  // lone high surrogate
      {std::u16string{u'a', char16_t{0xDE00}, u'b'}, "a?b"},  // lone low surrogate
      {std::u16string{char16_t{0xDE00}, char16_t{0xD83D}}, "??"},
      {std::u16string{char16_t{0xD83D}}, "?"},
      // The Private Use Area, where Windows puts GBK's user-defined codes:
      // no GBK character on any system.
      {u"\uE000\uE4C6\uE864\uF8FF", "????"},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(Hex(ToLocalText(c.text)), Hex(c.expected)) << Units(c.text);
  }
}

TEST(LocalTextTest, ConvertsFromGbk) {
  const DecodeCase cases[] = {
      {"", u""},
      {"Req 17", u"Req 17"},
      {"\xB6\xC1\xBF\xA8\xB3\xC9\xB9\xA6", u"读卡成功"},
      {"\x80", u"\u20AC"},
      {"a\xFF"
       "b",
       u"a?b"},                  // never a GBK byte
      {"a\xC4", u"a?"},          // lead byte at the end
      {"\xC4 x", u"? x"},        // lead byte without a trail byte
      {"\x81\x7F", u"?\u007F"},  // 7F is no trail byte
      {"\xA1\x41"
       "b",
       u"?b"},  // unassigned pair: one character
      {"\xC4\xE3\xC4", u"你?"},
      // GBK's user-defined codes (Windows gives them private-use characters).
      {"\xAA\xA1\xAF\xFE\xF8\xA1\xFE\xFE\xA1\x40\xA7\xA0", u"??????"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(Units(FromLocalText(c.bytes)), Units(c.expected)) << Hex(c.bytes);
  }
}

TEST(LocalTextTest, EveryGbkCharacterRoundTrips) {
  int mapped = 0;
  for (unsigned unit = 0x80; unit < 0x10000; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    const std::u16string text(1, static_cast<char16_t>(unit));
    const std::string local = ToLocalText(text);
    if (local == "?") continue;
    ++mapped;
    ASSERT_EQ(FromLocalText(local), text) << unit;
  }
  EXPECT_GT(mapped, 21000);  // GBK holds about 21,900 characters beyond ASCII
}

// Every single byte, every lead and trail byte pair and every character of
// the BMP, folded into one FNV-1a digest: the conversion gives these exact
// bytes on Linux (iconv) and on Windows (code page 936) alike.
TEST(LocalTextTest, EveryInputConvertsTheSameOnEverySystem) {
  uint64_t digest = 0xCBF29CE484222325u;
  const auto add = [&](uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
      digest = (digest ^ ((value >> shift) & 0xFF)) * 0x100000001B3u;
    }
  };
  for (unsigned byte = 0; byte < 0x100; ++byte) {
    for (const char16_t unit : FromLocalText(std::string(1, static_cast<char>(byte)))) add(unit);
  }
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      for (const char16_t unit : FromLocalText(pair)) add(unit);
      add(0xFFFFFFFF);
    }
  }
  for (unsigned unit = 0; unit < 0x10000; ++unit) {
    for (const char byte : ToLocalText(std::u16string(1, static_cast<char16_t>(unit)))) {
      add(static_cast<unsigned char>(byte));
    }
    add(0xFFFFFFFF);
  }
  EXPECT_EQ(digest, 0x7583819F865D7AFBu);
}

TEST(LocalTextTest, CombinedConversions) {
  const std::string gbk = "\xB6\xC1\xBF\xA8\xB3\xC9\xB9\xA6";
  const std::string utf8 = "\xE8\xAF\xBB\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F";
  EXPECT_EQ(Utf8ToLocal("读卡成功"), gbk);
  EXPECT_EQ(Utf8ToLocal(utf8), gbk);
  EXPECT_EQ(LocalToUtf8(gbk), utf8);
  EXPECT_EQ(Utf8ToLocal("\xC4\xE3"), "");  // not UTF-8
}

TEST(LocalTextTest, ConcurrentUseGivesTheSameResults) {
  const std::u16string text = u"<Req type=\"写卡\">读卡成功\u0E01</Req>";
  const std::string expected =
      "<Req type=\"\xD0\xB4\xBF\xA8\">\xB6\xC1\xBF\xA8\xB3\xC9\xB9\xA6?</Req>";
  const std::u16string back = u"<Req type=\"写卡\">读卡成功?</Req>";
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (ToLocalText(text) != expected || FromLocalText(expected) != back) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : failures) EXPECT_EQ(count, 0);
}

#ifndef _WIN32
// Once the tables are prepared, as the program does at start-up, a process
// out of descriptors still converts (the C library's code-page data cannot
// be loaded then, and would never be later). Run in a fresh process: the
// tables of this one are built already.
TEST(LocalTextDeathTest, PreparedConversionWorksWhileOutOfDescriptors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        PrepareLocalText();
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
        setrlimit(RLIMIT_NOFILE, &limit);
        while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
        }
        const bool converts =
            Utf8ToLocal("\xE4\xB8\xAD") == "\xD6\xD0" && LocalToUtf8("\xD6\xD0") == "\xE4\xB8\xAD";
        std::_Exit(converts ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace kq
