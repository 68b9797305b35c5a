// Local date-times of the door-lock interface: calendar arithmetic and the
// conversion from request text with the fixed formats.
#include "text/DateTime.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kq {
namespace {

// A default TDateTime is the zero value, which formats as, and is built from, midnight of
// 1899-12-30.
TEST(DateTimeTest, ZeroIsTheDayCountOrigin) {
  EXPECT_TRUE(TDateTime().IsZero());
  EXPECT_EQ(FormatDateTime(TDateTime()), "1899-12-30 00:00:00");
  EXPECT_EQ(TDateTime::FromCivil({1899, 12, 30, 0, 0, 0}), TDateTime());
  // One day is 86400 seconds: 1900-01-01 is day 2.
  EXPECT_EQ(TDateTime::FromCivil({1900, 1, 1, 0, 0, 0}).Seconds(), 2 * 86400);
}

TEST(DateTimeTest, DaysRoundTripThroughTheCalendar) {
  // Every day from 1600 to 2400 maps to a valid date and back, one day apart.
  TDateTime day = TDateTime::FromCivil({1600, 1, 1, 12, 0, 0});
  // Both ends sit at noon, and each step adds exactly 86400 seconds. The range spans 1700, 1800
  // and 1900, which are not leap years, and 2000, which is.
  const TDateTime last = TDateTime::FromCivil({2400, 12, 31, 12, 0, 0});
  TCivilTime previous = day.ToCivil();
  for (day = day.AddSeconds(86400); day <= last; day = day.AddSeconds(86400)) {
    const TCivilTime civil = day.ToCivil();
    ASSERT_TRUE(IsValidCivil(civil)) << FormatDateTime(day);
    ASSERT_EQ(TDateTime::FromCivil(civil), day);
    // The day of the month either rises by one or restarts at 1, so no date is skipped or repeated
    // at a month end.
    ASSERT_TRUE(civil.day == previous.day + 1 || civil.day == 1) << FormatDateTime(day);
    previous = civil;
  }
}

TEST(DateTimeTest, MinutesCrossDaysMonthsAndYears) {
  const struct {
    const char* from;
    int64_t minutes;
    const char* to;
  } cases[] = {
      {"2008-05-01 14:00:00", -10, "2008-05-01 13:50:00"},
      {"2008-05-03 12:00:00", 30, "2008-05-03 12:30:00"},
      {"2008-03-01 00:05:00", -10, "2008-02-29 23:55:00"},
      {"2007-03-01 00:05:00", -10, "2007-02-28 23:55:00"},
      {"2008-12-31 23:59:00", 2, "2009-01-01 00:01:00"},
      {"1900-03-01 00:00:00", -1, "1900-02-28 23:59:00"},
      {"2024-03-10 09:00:00", -60, "2024-03-10 08:00:00"},
      {"2024-03-10 09:00:00", 2 * 24 * 60, "2024-03-12 09:00:00"},
  };
  // Each case parses the text, shifts it by a signed minute count and formats it back. For
  // example, 2008-03-01 00:05 minus 10 minutes lands on 02-29 because 2008 is a leap year, while
  // 1900 falls back to 02-28.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(StrToDateTime(c.from).AddMinutes(c.minutes)), c.to) << c.from;
  }
}

TEST(DateTimeTest, TextThatDoesNotConvert) {
  for (const char* text :
       {"", " ", "2008-02-30", "2007-02-29 10:00:00", "2008-13-01", "2008-00-10", "2008-05-00",
        "2008-05-01 24:00:00", "2008-05-01 12:60:00", "2008-05-01 12:00:60", "2008/05/01",
        "2008-05-01T12:00:00", "2008-05-01 12", "2008-05-01 12:00:00 x", "12:00:00", "20080-05-01",
        "2008-005-01", "2008-05-01 012:00:00", "0000-01-01"}) {
    // Each text must throw a std::runtime_error whose message quotes the input. A text that
    // converts is counted as a failure.
    try {
      StrToDateTime(text);
      ADD_FAILURE() << "'" << text << "' converted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "'" + std::string(text) + "' is not a valid date and time");
    }
  }
}

TEST(DateTimeTest, ShortFormsAndBlanks) {
  // A two-digit year is read in the current century, so the expected year comes from the clock: in
  // 2024 the century is 2000, and "08" reads as 2008.
  const int century = LocalNow().ToCivil().year / 100 * 100;
  const struct {
    const char* text;
    TCivilTime read_as;
  } cases[] = {
      {"2008-5-1 9:05", {2008, 5, 1, 9, 5, 0}},
      {"  2008-05-01   14:00:00  ", {2008, 5, 1, 14, 0, 0}},
      {"2008-05-01", {2008, 5, 1, 0, 0, 0}},
      {"2008-05-01 ", {2008, 5, 1, 0, 0, 0}},
      {"9999-12-31 23:59:59", {9999, 12, 31, 23, 59, 59}},
      {"08-05-01 10:00", {century + 8, 5, 1, 10, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrToDateTime(c.text), TDateTime::FromCivil(c.read_as)) << c.text;
  }
}

}  // namespace
}  // namespace kq
