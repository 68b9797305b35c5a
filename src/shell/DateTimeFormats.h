// The process-wide formats for turning dates and times into text and back,
// fixed when the main window is created whatever the machine's regional
// settings say. Formats given explicitly (the log's time stamp, the log
// file's name) do not depend on them.
#pragma once

#include <string>

namespace kq {

struct DateTimeFormats {
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  char DateSeparator;
  char TimeSeparator;
  bool UpdateFromSystem;  // follow changes of the regional settings
};

// Sets the formats to dates "yyyy-MM-dd", times "hh:mm:ss", separators '-'
// and ':', not following the system. Called on the user-interface thread.
void FixDateTimeFormats();

// The formats in force (a copy; safe from any thread).
DateTimeFormats CurrentDateTimeFormats();

}  // namespace kq
