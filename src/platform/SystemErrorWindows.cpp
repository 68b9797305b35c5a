/*
 * Maps Windows error codes onto errno values, and system messages onto one-line UTF-8 text.
 * Callers of the folder's file operations can then test and print errno the same way on every
 * system. SetErrnoFromLastError passes GetLastError through the mapping, and WindowsErrorText
 * falls back to a numbered text when the system gives no message.
 */
#include <windows.h>

#include <cerrno>

#include "platform/FileNames.h"
#include "platform/SharedLibrary.h"
#include "platform/SystemError.h"

namespace kq::platform {

// Several codes share one errno: a missing drive, network path or module all read as ENOENT, and
// any code not listed becomes EIO.
int ErrnoFromWindowsError(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      return EIO;
  }
}

void SetErrnoFromLastError() { errno = ErrnoFromWindowsError(GetLastError()); }

std::string WindowsErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
  // through the cast pointer, so it must be released with LocalFree; length counts wide
  // characters.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = Utf8Name(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  text = OneLine(text);
  // Empty when formatting failed or the message was blank, for example code 12345 with no message
  // gives "Windows error 12345".
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

}  // namespace kq::platform
