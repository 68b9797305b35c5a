// The process-wide interface mode and what each mode selects.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kq {

class TSysOption;

// 0 while the process starts; 1 door lock, 2 police, 3 member card.
extern std::atomic<int32_t> InterfaceMode;

// The texts below are UTF-8 (for the window and standard output).
struct ModeInfo {
  int32_t mode;
  const char* title;          // window and application title
  const char* start_message;  // first line of the information view
};

// The row of `mode` (1, 2 or 3); null for any other value.
const ModeInfo* FindMode(int32_t mode);

// The listener port of `mode` from the system settings; 0 for an unknown mode.
int32_t ModePort(int32_t mode, const TSysOption& sys_option);

// The stop message, the same in every mode.
inline constexpr const char* kStopMessage = "接口监听服务器已经停止。";

}  // namespace kq
