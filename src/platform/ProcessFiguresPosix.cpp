#include "platform/ProcessFigures.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace kq::platform {

namespace {

// The fields of /proc/self/stat after the command name, which is put in
// parentheses and may hold blanks and parentheses itself: field 3 (state)
// is the first.
std::optional<std::string> StatFieldsAfterName() {
  std::ifstream file("/proc/self/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  return text.substr(close + 2);
}

// The boot time from /proc/stat ("btime SECONDS").
std::optional<double> BootTime() {
  std::ifstream file("/proc/stat");
  std::string key;
  while (file >> key) {
    if (key == "btime") {
      double seconds = 0;
      if (file >> seconds) return seconds;
      return std::nullopt;
    }
    file.ignore(1 << 20, '\n');
  }
  return std::nullopt;
}

std::optional<double> OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  double count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

}  // namespace

ProcessFigures ReadProcessFigures() {
  ProcessFigures figures;
  if (const std::optional<std::string> fields = StatFieldsAfterName()) {
    // Field 20 is num_threads, 22 starttime (clock ticks after boot), 24
    // rss (pages); the first field here is field 3.
    std::istringstream in(*fields);
    std::string field;
    for (int number = 3; number <= 24 && in >> field; ++number) {
      try {
        if (number == 20) figures.threads = std::stod(field);
        if (number == 22) {
          const long ticks = sysconf(_SC_CLK_TCK);
          const std::optional<double> boot = BootTime();
          if (ticks > 0 && boot) {
            figures.start_time_seconds = *boot + std::stod(field) / static_cast<double>(ticks);
          }
        }
        if (number == 24) {
          const long page = sysconf(_SC_PAGESIZE);
          if (page > 0) figures.resident_bytes = std::stod(field) * static_cast<double>(page);
        }
      } catch (...) {
        // A field that is not a number is left out.
      }
    }
  }
  figures.open_descriptors = OpenDescriptors();
  return figures;
}

}  // namespace kq::platform
