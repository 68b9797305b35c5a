/*
 * On Windows both '/' and '\' separate directories, and names pass between the program's UTF-8 and
 * the API's UTF-16. Each conversion calls the system twice: first to measure the result, then to
 * fill a string of that length.
 */
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include "platform/FileNames.h"

namespace kq::platform {

std::string_view PathSeparators() { return "/\\"; }

size_t LastSeparator(std::string_view path) { return path.find_last_of("/\\"); }

std::wstring WideName(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // With no buffer the call returns the number of wide units needed.
  const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
  return wide;
}

std::string Utf8Name(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int count =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), count, nullptr, nullptr);
  return utf8;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // Falls back to argv, as on Linux, when the wide command line cannot be split.
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> arguments;
  // Starts at 1 to leave out the program name.
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8Name(wide[i]));
  LocalFree(wide);
  return arguments;
}

std::string ExecutableDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A result equal to the buffer size means the path was cut short, so the buffer doubles (260,
    // 520, 1040 units) and the call is tried again.
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "./";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::string utf8 = Utf8Name(path);
  for (char& c : utf8) {
    if (c == '\\') c = '/';
  }
  // Keeps everything up to and including the last '/', so the result ends in '/'.
  return utf8.substr(0, utf8.rfind('/') + 1);
}

}  // namespace kq::platform
