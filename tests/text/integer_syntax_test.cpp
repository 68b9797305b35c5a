/*
 * Checks ParseInteger on decimal and hexadecimal text, with each expected result held as an
 * optional 32-bit value where nullopt means the text is rejected.
 */
#include "text/IntegerSyntax.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace kq {
namespace {

struct IntegerCase {
  std::string text;
  std::optional<int32_t> expected;
};

TEST(IntegerSyntaxTest, ParsesDecimalAndHexadecimalForms) {
  // Hex text takes a $, x, X, 0x or 0X prefix and at most eight digits, read as a 32-bit pattern:
  // $FFFFFFFF gives -1 and 0x80000000 gives INT32_MIN. Decimal must fit the signed range.
  const IntegerCase cases[] = {
      {"0", 0},
      {"7", 7},
      {"00012", 12},
      {" 7", 7},
      {"   -7", -7},
      {"+1", 1},
      {"-0", 0},
      {"$1", 1},
      {"$1F", 31},
      {"x1f", 31},
      {"X1F", 31},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-$10", -16},
      {"+0x10", 16},
      {"$FFFFFFFF", -1},
      {"0x80000000", INT32_MIN},
      {"$7FFFFFFF", INT32_MAX},
      {"$00000001", 1},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(ParseInteger(c.text), c.expected) << "'" << c.text << "'";
  }
}

TEST(IntegerSyntaxTest, RejectsEverythingElse) {
  // Leading spaces are accepted, but trailing spaces, tabs and newlines are not, and a sign may
  // not follow the hex prefix.
  const std::string cases[] = {
      "",           " ",           "+",          "-",
      "+-1",        "7 ",          "\t7",        "- 1",
      "1a",         "1.0",         "$",          "0x",
      "x",          "$1G",         "$123456789", "0x000000001",
      "2147483648", "-2147483649", "4294967295", "99999999999999999999",
      "7\n",        "$-1",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(ParseInteger(text), std::nullopt) << "'" << text << "'";
  }
}

}  // namespace
}  // namespace kq
