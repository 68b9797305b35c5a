// File names and the command line. Inside the program every file name is
// UTF-8 and '/' separates directories; on Windows '\' does too, and the
// wide (UTF-16) form of a name is what its API takes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kq::platform {

// Whether the system's file names ignore the case of letters: on Windows
// "a.LOG" and "a.log" name one file, on Linux two.
#ifdef _WIN32
inline constexpr bool kFileNamesIgnoreCase = true;
#else
inline constexpr bool kFileNamesIgnoreCase = false;
#endif

// The characters that end a directory name within a path: "/" on Linux,
// "/\" on Windows.
std::string_view PathSeparators();

// The position of the last separator in `path`, or npos.
size_t LastSeparator(std::string_view path);

// The program's arguments (without the program name) as UTF-8. Linux: as
// given. Windows: read again from the wide command line, since `argv` holds
// them in the ANSI code page, which cannot hold every name.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The directory of the running program, ending in "/" ("./" when unknown).
std::string ExecutableDirectory();

#ifdef _WIN32
// UTF-8 to UTF-16 and back; invalid UTF-8 becomes U+FFFD.
std::wstring WideName(std::string_view utf8);
std::string Utf8Name(std::wstring_view wide);
#endif

}  // namespace kq::platform
