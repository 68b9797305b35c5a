#include "text/EncodedText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "text/LocalText.h"
#include "text/Utf8Text.h"

namespace kq {
namespace {

// Neither encoding turns into the other, owned or viewed, and plain bytes
// become neither without saying which they are.
static_assert(!std::is_convertible_v<LocalText, Utf8Text>);
static_assert(!std::is_convertible_v<Utf8Text, LocalText>);
static_assert(!std::is_convertible_v<LocalText, Utf8View>);
static_assert(!std::is_convertible_v<Utf8Text, LocalView>);
static_assert(!std::is_convertible_v<LocalView, Utf8View>);
static_assert(!std::is_convertible_v<Utf8View, LocalView>);
static_assert(!std::is_constructible_v<Utf8Text, LocalText>);
static_assert(!std::is_constructible_v<LocalText, Utf8View>);
static_assert(!std::is_constructible_v<Utf8View, LocalText>);
static_assert(!std::is_assignable_v<LocalText&, Utf8Text>);
static_assert(!std::is_assignable_v<Utf8Text&, LocalText>);
static_assert(!std::is_convertible_v<std::string, LocalText>);
static_assert(!std::is_convertible_v<std::string, Utf8Text>);
static_assert(!std::is_convertible_v<std::string_view, Utf8View>);
static_assert(!std::is_convertible_v<const char*, Utf8View>);
static_assert(!std::is_convertible_v<const char*, LocalText>);
// Nor do they pass for plain bytes.
static_assert(!std::is_convertible_v<LocalText, std::string>);
static_assert(!std::is_convertible_v<Utf8Text, std::string_view>);
static_assert(!std::is_convertible_v<Utf8View, std::string_view>);

// Within one encoding a text is viewed as freely as a std::string is.
static_assert(std::is_convertible_v<const LocalText&, LocalView>);
static_assert(std::is_convertible_v<const Utf8Text&, Utf8View>);

// Appending keeps the encoding: GBK text takes GBK text only.
template <typename Text, typename More>
concept Appends = requires(Text text, More more) {
  text += more;
};
static_assert(Appends<LocalText, LocalText>);
static_assert(Appends<LocalText, LocalView>);
static_assert(!Appends<LocalText, Utf8Text>);
static_assert(!Appends<LocalText, Utf8View>);
static_assert(!Appends<Utf8Text, LocalText>);
static_assert(!Appends<LocalText, std::string>);

// Nothing but the bytes: no cost over the standard types.
static_assert(sizeof(LocalText) == sizeof(std::string));
static_assert(sizeof(Utf8View) == sizeof(std::string_view));
static_assert(std::is_trivially_copyable_v<Utf8View>);

// The conversions: "门锁" is E9 97 A8 E9 94 81 in UTF-8 and C3 C5 CB F8 in GBK.
TEST(EncodedTextTest, ConvertsBetweenTheEncodingsOnlyThroughTheConversions) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string gbk;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII is the same in both", "<Req type=\"ReadCard\"/>", "<Req type=\"ReadCard\"/>"},
      {"Chinese", "\xE9\x97\xA8\xE9\x94\x81", "\xC3\xC5\xCB\xF8"},
      {"mixed", "room 101 \xE9\x97\xA8", "room 101 \xC3\xC5"},
  };
  for (const Case& c : cases) {
    const LocalText local = LocalFromUtf8(Utf8View(c.utf8));
    EXPECT_EQ(local.bytes(), c.gbk) << c.name;
    const Utf8Text utf8 = Utf8FromLocal(local);
    EXPECT_EQ(utf8.bytes(), c.utf8) << c.name;
  }
}

TEST(EncodedTextTest, ForeignBytesConvertSafely) {
  // A request line that is not UTF-8 converts to no text at all.
  EXPECT_TRUE(LocalFromUtf8(Utf8View("ok \xFF\xFE")).empty());
  // Bytes that are not GBK become "?" on their way to UTF-8.
  EXPECT_EQ(Utf8FromLocal(LocalView("a\xFF-")).bytes(), "a?-");
}

TEST(EncodedTextTest, JoinsAndViewsWithinOneEncoding) {
  LocalText text = LocalFromUtf8("房间(") + LocalText("0101");
  const LocalView view = text;
  EXPECT_EQ(view.bytes(), text.bytes());
  text += view;  // a view of the text itself
  EXPECT_EQ(text, LocalFromUtf8("房间(0101房间(0101"));

  Utf8Text owned(Utf8View("abc"));
  std::string taken = std::move(owned).bytes();
  EXPECT_EQ(taken, "abc");
}

}  // namespace
}  // namespace kq
