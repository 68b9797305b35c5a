#include "platform/ProcessFigures.h"

// clang-format off
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
// clang-format on

#include <cstdint>

namespace kq::platform {

namespace {

// A FILETIME (100 ns since 1601) as Unix time in seconds.
double UnixSeconds(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr uint64_t kUnixEpochTicks = 116444736000000000ULL;
  return static_cast<double>(ticks - kUnixEpochTicks) / 1e7;
}

std::optional<double> ThreadCount() {
  const DWORD process = GetCurrentProcessId();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  double count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace

ProcessFigures ReadProcessFigures() {
  ProcessFigures figures;
  HANDLE self = GetCurrentProcess();
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(self, &created, &exited, &kernel, &user)) {
    figures.start_time_seconds = UnixSeconds(created);
  }
  PROCESS_MEMORY_COUNTERS memory;
  if (GetProcessMemoryInfo(self, &memory, sizeof memory)) {
    figures.resident_bytes = static_cast<double>(memory.WorkingSetSize);
  }
  DWORD handles = 0;
  if (GetProcessHandleCount(self, &handles)) figures.open_descriptors = handles;
  figures.threads = ThreadCount();
  return figures;
}

}  // namespace kq::platform
