// The formats for turning dates and times in requests into values: dates
// "yyyy-MM-dd", times "hh:mm:ss", separators '-' and ':', whatever the
// machine's regional settings say. Formats given explicitly (the log's time
// stamp, the log file's name) do not depend on them.
#pragma once

namespace kq {

struct DateTimeFormats {
  const char* ShortDateFormat;
  const char* LongDateFormat;
  const char* ShortTimeFormat;
  const char* LongTimeFormat;
  char DateSeparator;
  char TimeSeparator;
};

// The formats every run uses; fixed, so no thread ever sees them change.
inline constexpr DateTimeFormats kDateTimeFormats = {"yyyy-MM-dd", "yyyy-MM-dd", "hh:mm:ss",
                                                     "hh:mm:ss",   '-',          ':'};

}  // namespace kq
