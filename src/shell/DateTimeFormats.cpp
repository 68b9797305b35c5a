#include "shell/DateTimeFormats.h"

#include "shell/Mutex.h"

namespace kq {

namespace {
Mutex formats_mutex;
// Until the window fixes them: the same formats, but following the system.
DateTimeFormats formats GUARDED_BY(formats_mutex) = {
    "yyyy-MM-dd", "yyyy-MM-dd", "hh:mm:ss", "hh:mm:ss", '-', ':', true};
}  // namespace

void FixDateTimeFormats() {
  MutexLock lock(&formats_mutex);
  formats = DateTimeFormats{"yyyy-MM-dd", "yyyy-MM-dd", "hh:mm:ss", "hh:mm:ss", '-', ':', false};
}

DateTimeFormats CurrentDateTimeFormats() {
  MutexLock lock(&formats_mutex);
  return formats;
}

}  // namespace kq
