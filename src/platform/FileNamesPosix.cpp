/*
 * Linux file names have '/' as their only separator, arguments are taken as given, and the
 * program's directory is read from /proc/self/exe.
 */
#include <filesystem>

#include "platform/FileNames.h"

namespace kq::platform {

std::string_view PathSeparators() { return "/"; }

size_t LastSeparator(std::string_view path) { return path.rfind('/'); }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  // Skips argv[0] only when argc is positive, so an empty argv gives an empty list.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string ExecutableDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "./";
  return exe.parent_path().string() + "/";
}

}  // namespace kq::platform
