#include "shell/DateTimeFormats.h"

#include <mutex>

namespace kq {

namespace {
std::mutex formats_mutex;
// Until the window fixes them: the same formats, but following the system.
DateTimeFormats formats{"yyyy-MM-dd", "yyyy-MM-dd", "hh:mm:ss", "hh:mm:ss",
                        '-',          ':',          true};  // guarded by formats_mutex
}  // namespace

void FixDateTimeFormats() {
  std::lock_guard<std::mutex> lock(formats_mutex);
  formats = DateTimeFormats{"yyyy-MM-dd", "yyyy-MM-dd", "hh:mm:ss", "hh:mm:ss", '-', ':', false};
}

DateTimeFormats CurrentDateTimeFormats() {
  std::lock_guard<std::mutex> lock(formats_mutex);
  return formats;
}

}  // namespace kq
