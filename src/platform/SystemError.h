// Errors of the operating system in the program's terms. The file
// operations of this folder report failures through errno, as the C
// library does, so that callers test errno == ENOENT and print
// std::strerror(errno) on every system; on Windows these functions turn
// the system's error codes into errno values.
#pragma once

#include <string>

namespace kq::platform {

#ifdef _WIN32
// The errno value nearest to Windows error `code` (EIO when none is near).
int ErrnoFromWindowsError(unsigned long code);

// Sets errno from GetLastError().
void SetErrnoFromLastError();

// The system's message for Windows error `code`, in UTF-8 on one line.
std::string WindowsErrorText(unsigned long code);
#endif

}  // namespace kq::platform
