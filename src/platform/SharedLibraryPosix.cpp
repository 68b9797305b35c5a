#include <dlfcn.h>

#include "platform/SharedLibrary.h"

namespace kq::platform {

namespace {

std::string LoaderError(const char* fallback) {
  const char* reason = ::dlerror();
  return OneLine(reason != nullptr ? reason : fallback);
}

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string& path, std::string* error) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = LoaderError("unknown reason");
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() { ::dlclose(handle_); }

void* SharedLibrary::Symbol(const char* name, std::string* error) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr && error != nullptr) *error = LoaderError("symbol is null");
  return address;
}

}  // namespace kq::platform
