// The process-wide interface mode. What each mode selects is the mode table
// of the application layer (app/InterfaceModes.h).
#pragma once

#include <atomic>
#include <cstdint>

namespace kq {

// 0 while the process starts; 1 door lock, 2 police, 3 member card. Set once
// before the listener starts.
extern std::atomic<int32_t> InterfaceMode;

// The stop message, the same in every mode (UTF-8).
inline constexpr const char* kStopMessage = "接口监听服务器已经停止。";

}  // namespace kq
