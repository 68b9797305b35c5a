// The reader maker's library as it is called at run time: the C signatures
// of its ten functions, written from what the member card needs of them.
// Statuses are 0 on success; dc_init returns a handle, negative on failure.
//
// Calling convention: the maker's 32-bit Windows DLL uses stdcall. A build
// for a DLL that does not defines KQ_VENDOR_CALL itself (CMake option
// KQ_VENDOR_CALLING_CONVENTION); elsewhere there is only the C one.
#pragma once

#include <cstdint>

#ifndef KQ_VENDOR_CALL
#if defined(_WIN32) && !defined(_WIN64)
#define KQ_VENDOR_CALL __stdcall
#else
#define KQ_VENDOR_CALL
#endif
#endif

namespace kq::vendor {

// The file the dynamic loader is asked for when no path is given.
#ifdef _WIN32
inline constexpr const char* kDefaultLibrary = "DCRF32.dll";
#else
inline constexpr const char* kDefaultLibrary = "libdcrf32.so";
#endif

using InitFunction = int32_t(KQ_VENDOR_CALL*)(int16_t port, int32_t baud);
using ExitFunction = int16_t(KQ_VENDOR_CALL*)(int32_t handle);
using ResetFunction = int16_t(KQ_VENDOR_CALL*)(int32_t handle, uint16_t msec);
using BeepFunction = int16_t(KQ_VENDOR_CALL*)(int32_t handle, uint16_t msec);
using LoadKeyHexFunction = int16_t(KQ_VENDOR_CALL*)(int32_t handle, unsigned char mode,
                                                    unsigned char sector, char* key);
using CardFunction = int16_t(KQ_VENDOR_CALL*)(int32_t handle, unsigned char mode, uint32_t* serial);
using AuthenticationFunction = int16_t(KQ_VENDOR_CALL*)(int32_t handle, unsigned char mode,
                                                        unsigned char sector);
using ReadHexFunction = int16_t(KQ_VENDOR_CALL*)(int32_t handle, unsigned char block, char* data);
using WriteHexFunction = int16_t(KQ_VENDOR_CALL*)(int32_t handle, unsigned char block, char* data);
using AHexFunction = int16_t(KQ_VENDOR_CALL*)(char* hex, unsigned char* bytes, int16_t length);

}  // namespace kq::vendor
