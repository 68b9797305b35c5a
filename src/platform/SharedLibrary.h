// A shared library loaded at run time: the reader maker's library and the
// device modules. Linux: dlopen (RTLD_NOW | RTLD_LOCAL) and dlsym. Windows:
// LoadLibraryW on the UTF-8 path made wide, and GetProcAddress.
//
// Loading and unloading are not synchronised: the owner does both; Symbol
// may be called from any thread while the library is loaded.
#pragma once

#include <memory>
#include <string>

namespace kq::platform {

class SharedLibrary {
 public:
  // Loads the library at `path` (UTF-8; a bare file name is searched for
  // the system's usual way). Returns null, with the loader's reason on one
  // line in `*error`, when it cannot be loaded.
  static std::unique_ptr<SharedLibrary> Open(const std::string& path, std::string* error);

  // Unloads the library: every address taken from it becomes invalid.
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of the exported function or object `name`; null, with the
  // loader's reason on one line in `*error` (when given), when there is none.
  void* Symbol(const char* name, std::string* error = nullptr) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}

  void* handle_;
};

// A system message on one line: line breaks become blanks, and blanks at
// the end are dropped.
std::string OneLine(std::string text);

}  // namespace kq::platform
