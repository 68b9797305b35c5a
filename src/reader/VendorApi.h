// The reader maker's library as it is called at run time: the C signatures
// of its ten functions, written from what the member card needs of them.
// Statuses are 0 on success; dc_init returns a handle, negative on failure.
#pragma once

#include <cstdint>

namespace kq::vendor {

// The file the dynamic loader is asked for when no path is given.
inline constexpr const char* kDefaultLibrary = "libdcrf32.so";

using InitFunction = int32_t (*)(int16_t port, int32_t baud);
using ExitFunction = int16_t (*)(int32_t handle);
using ResetFunction = int16_t (*)(int32_t handle, uint16_t msec);
using BeepFunction = int16_t (*)(int32_t handle, uint16_t msec);
using LoadKeyHexFunction = int16_t (*)(int32_t handle, unsigned char mode, unsigned char sector,
                                       char* key);
using CardFunction = int16_t (*)(int32_t handle, unsigned char mode, uint32_t* serial);
using AuthenticationFunction = int16_t (*)(int32_t handle, unsigned char mode,
                                           unsigned char sector);
using ReadHexFunction = int16_t (*)(int32_t handle, unsigned char block, char* data);
using WriteHexFunction = int16_t (*)(int32_t handle, unsigned char block, char* data);
using AHexFunction = int16_t (*)(char* hex, unsigned char* bytes, int16_t length);

}  // namespace kq::vendor
