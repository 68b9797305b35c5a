#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/FileNames.h"
#include "platform/SharedLibrary.h"
#include "platform/SystemError.h"

namespace kq::platform {

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string& path, std::string* error) {
  // A path with a directory: the libraries it needs are looked for beside
  // it first, as users who put the maker's DLLs together expect.
  // The search needs the full path.
  std::wstring name = WideName(path);
  DWORD flags = 0;
  if (LastSeparator(path) != std::string::npos) {
    std::wstring full(MAX_PATH, L'\0');
    DWORD length =
        GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
      full.resize(length);
      length = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
    }
    if (length > 0 && length < full.size()) {
      full.resize(length);
      name = full;
      flags = LOAD_WITH_ALTERED_SEARCH_PATH;
    }
  }
  HMODULE module = LoadLibraryExW(name.c_str(), nullptr, flags);
  if (module == nullptr) {
    const DWORD code = GetLastError();
    // "Module not found" also stands for a library the file needs: when the
    // file named is itself absent, say so plainly, as on Linux.
    if (code == ERROR_MOD_NOT_FOUND && flags != 0 &&
        GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
      *error = std::strerror(ENOENT);
    } else if (code == ERROR_BAD_EXE_FORMAT) {
      // Most often a DLL of the other width. Windows' own text here is
      // "%1 is not a valid Win32 application."
      *error = sizeof(void*) == 8
                   ? "not a 64-bit Windows DLL (a 32-bit one needs the 32-bit build)"
                   : "not a 32-bit Windows DLL (a 64-bit one needs the 64-bit build)";
    } else {
      *error = WindowsErrorText(code);
    }
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(module));
}

SharedLibrary::~SharedLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* SharedLibrary::Symbol(const char* name, std::string* error) const {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (address == nullptr && error != nullptr) *error = WindowsErrorText(GetLastError());
  return reinterpret_cast<void*>(address);
}

}  // namespace kq::platform
