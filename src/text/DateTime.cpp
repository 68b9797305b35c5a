/*
 * Converts between TDateTime seconds and calendar fields, formats them and parses request text.
 * Dates are turned into day counts from 1970-01-01 with a March-based civil calendar, then shifted
 * by kEpochOffsetDays to the 1899-12-30 zero; the seconds within the day are split off with floor
 * division so times before the zero still land in 00:00:00..23:59:59. StrToDateTime reads the text
 * through Scanner, then checks the fields with IsValidCivil before FromCivil runs.
 */
#include "text/DateTime.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/LocalTime.h"
#include "text/DateTimeFormats.h"
#include "text/ReasonedError.h"
#include "text/TextConversion.h"

namespace kq {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 1970-01-01 to 1899-12-30.
constexpr int64_t kEpochOffsetDays = -25569;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March so the leap day falls last; 400-year eras of 146097 days repeat
  // exactly. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and
  // 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, TCivilTime& civil) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  civil.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  civil.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  civil.year = static_cast<int>(yoe + era * 400 + (civil.month <= 2));
}

// Floor division with a remainder in 0..b-1: for a=-1, b=86400 the quotient is -1 and rest 86399,
// i.e. 1899-12-29 23:59:59.
int FloorDiv(int64_t a, int64_t b, int64_t& rest) {
  int64_t q = a / b;
  rest = a % b;
  if (rest < 0) {
    rest += b;
    --q;
  }
  return static_cast<int>(q);
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A reader over the text being converted.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  bool AtEnd() const { return pos_ == text_.size(); }
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // 1..max_digits decimal digits; their count in `digits`.
  bool Number(int max_digits, int& value, int& digits) {
    value = 0;
    digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // A run longer than max_digits fails the whole field rather than being cut, so '20240' is
      // not read as a year.
      if (++digits > max_digits) return false;
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    return digits > 0;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

TDateTime TDateTime::FromCivil(const TCivilTime& c) {
  // Subtracting the negative offset adds 25569 days, so 1899-12-30 gives zero.
  const int64_t days = DaysFromCivil(c.year, c.month, c.day) - kEpochOffsetDays;
  return TDateTime(days * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second);
}

TCivilTime TDateTime::ToCivil() const {
  int64_t in_day = 0;
  const int days = FloorDiv(seconds_, kSecondsPerDay, in_day);
  TCivilTime civil;
  CivilFromDays(days + kEpochOffsetDays, civil);
  civil.hour = static_cast<int>(in_day / 3600);
  civil.minute = static_cast<int>(in_day / 60 % 60);
  civil.second = static_cast<int>(in_day % 60);
  return civil;
}

bool IsValidCivil(const TCivilTime& c) {
  // February's length follows the Gregorian leap rule, so 1900-02-29 fails and 2000-02-29 passes.
  return c.year >= 1 && c.year <= 9999 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
         c.day <= DaysInMonth(c.year, c.month) && c.hour >= 0 && c.hour <= 23 && c.minute >= 0 &&
         c.minute <= 59 && c.second >= 0 && c.second <= 59;
}

TDateTime LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  platform::LocalTime(now, &local);
  return TDateTime::FromCivil({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec});
}

std::string FormatDateTime(TDateTime value) {
  const TCivilTime c = value.ToCivil();
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return text;
}

TDateTime StrToDateTime(std::string_view text) {
  const DateTimeFormats& formats = kDateTimeFormats;
  Scanner scan(text);
  TCivilTime c;
  int year_digits = 0;
  int digits = 0;
  bool ok = true;
  scan.SkipBlanks();
  ok = scan.Number(4, c.year, year_digits) && scan.Take(formats.DateSeparator) &&
       scan.Number(2, c.month, digits) && scan.Take(formats.DateSeparator) &&
       scan.Number(2, c.day, digits);
  c.hour = c.minute = c.second = 0;
  if (ok) {
    scan.SkipBlanks();
    // A date alone is accepted and keeps the time at 00:00:00.
    if (!scan.AtEnd()) {
      ok = scan.Number(2, c.hour, digits) && scan.Take(formats.TimeSeparator) &&
           scan.Number(2, c.minute, digits);
      // Seconds are optional after hour and minute.
      if (ok && scan.Take(formats.TimeSeparator)) ok = scan.Number(2, c.second, digits);
      scan.SkipBlanks();
      ok = ok && scan.AtEnd();
    }
  }
  // One- or two-digit years take the current century: '24-05-01' read in 2025 gives 2024.
  // Three-digit years stay as written.
  if (ok && year_digits <= 2) c.year += LocalNow().ToCivil().year / 100 * 100;
  // Parse failure and impossible fields such as a month 13 or 2023-02-29 raise the same error.
  if (!ok || !IsValidCivil(c)) {
    throw ReasonedError(
        "'" + LocalToUtf8(text) + "' is not a valid date and time",
        LocalFromUtf8("'") + QuotedLocal(text) + LocalFromUtf8("' 不是有效的日期时间"));
  }
  return TDateTime::FromCivil(c);
}

}  // namespace kq
