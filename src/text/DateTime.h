// A local calendar date and time of day, to the second, as the door-lock
// interface passes it around: a count of seconds from 1899-12-30 00:00:00,
// whose zero stands for "no date". Arithmetic is plain calendar arithmetic
// with no time zone (13:50 minus 10 minutes is 13:40 on every day).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace kq {

struct TCivilTime {
  int year = 1899;
  int month = 12;  // 1..12
  int day = 30;    // 1..31
  int hour = 0;    // 0..23
  int minute = 0;
  int second = 0;
};

class TDateTime {
 public:
  TDateTime() = default;  // zero: no date
  static TDateTime FromSeconds(int64_t seconds) { return TDateTime(seconds); }
  // The given date and time; the caller passes valid values (see IsValidCivil).
  static TDateTime FromCivil(const TCivilTime& civil);

  int64_t Seconds() const { return seconds_; }
  bool IsZero() const { return seconds_ == 0; }
  TCivilTime ToCivil() const;

  TDateTime AddSeconds(int64_t seconds) const { return TDateTime(seconds_ + seconds); }
  TDateTime AddMinutes(int64_t minutes) const { return AddSeconds(minutes * 60); }

  auto operator<=>(const TDateTime&) const = default;

 private:
  explicit TDateTime(int64_t seconds) : seconds_(seconds) {}
  int64_t seconds_ = 0;
};

// True for a date that exists (year 1..9999, 2008-02-30 does not) and a time
// of day from 00:00:00 to 23:59:59.
bool IsValidCivil(const TCivilTime& civil);

// The local date and time of the machine now.
TDateTime LocalNow();

// "yyyy-mm-dd hh:nn:ss" (four-digit year, the rest two digits, 24-hour).
std::string FormatDateTime(TDateTime value);

// Reads a date and time with the fixed formats (DateTimeFormats.h):
// a date year-month-day with the date separator, a four-digit (or two-digit,
// this century) year and one- or two-digit month and day, optionally
// followed by blanks and a time of day hour:minute[:second] with the time
// separator (absent: 00:00:00). Blanks around the whole are allowed; anything
// else, or a date or time that does not exist, throws
// ReasonedError("'<text>' is not a valid date and time"). `text` is 8-bit
// local text; the message holds it in UTF-8, the reason ("'<text>' 不是有效的
// 日期时间") in GBK.
TDateTime StrToDateTime(std::string_view text);

}  // namespace kq
