// A stand-in for the reader maker's shared library, loaded by the tests of
// the vendor backend through --reader-lib. It exports the ten functions with
// the signatures of reader/VendorApi.h and keeps one blank Mifare Classic 1K
// card in memory (key A checked on authentication, blocks only in the
// authenticated sector). When the environment names a file in
// FAKE_DCRF32_LOG, every call is appended to it as one line, e.g.
// "dc_write_hex(7,16,38303031000000000000000000000000)".
//
// Built with FAKE_DCRF32_WITHOUT_BEEP it lacks dc_beep, to prove that a
// missing function is reported.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "reader/VendorApi.h"

namespace {

constexpr int32_t kHandle = 7;
constexpr int16_t kFailed = 1;

std::mutex state_mutex;
bool is_open = false;                                  // guarded by state_mutex
std::array<std::array<uint8_t, 16>, 64> blocks = [] {  // guarded by state_mutex
  std::array<std::array<uint8_t, 16>, 64> card{};
  for (int sector = 0; sector < 16; ++sector) {
    card[sector * 4 + 3] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                            0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  }
  card[0] = {0xA1, 0xB2, 0xC3, 0xD4, 0xA1 ^ 0xB2 ^ 0xC3 ^ 0xD4};
  return card;
}();
std::array<std::string, 16> keys;  // guarded by state_mutex
bool selected = false;             // guarded by state_mutex
int authenticated_sector = -1;     // guarded by state_mutex

void Record(const std::string& call) {
  const char* path = std::getenv("FAKE_DCRF32_LOG");
  if (path == nullptr) return;
  if (FILE* file = std::fopen(path, "ab")) {
    std::fprintf(file, "%s\n", call.c_str());
    std::fclose(file);
  }
}

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unhex(const char* hex, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const int high = Digit(hex[2 * i]);
    const int low = high < 0 ? -1 : Digit(hex[2 * i + 1]);
    if (low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::string Hex(const uint8_t* bytes, size_t count) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

std::string Args(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ",") + part;
  return text;
}

bool Usable(int32_t handle) { return is_open && handle == kHandle; }

}  // namespace

extern "C" {

int32_t KQ_VENDOR_CALL dc_init(int16_t port, int32_t baud) {
  std::lock_guard<std::mutex> lock(state_mutex);
  Record("dc_init(" + Args({std::to_string(port), std::to_string(baud)}) + ")");
  if (port < 0) return -1;
  is_open = true;
  return kHandle;
}

int16_t KQ_VENDOR_CALL dc_exit(int32_t handle) {
  std::lock_guard<std::mutex> lock(state_mutex);
  Record("dc_exit(" + std::to_string(handle) + ")");
  if (!Usable(handle)) return kFailed;
  is_open = false;
  return 0;
}

int16_t KQ_VENDOR_CALL dc_reset(int32_t handle, uint16_t msec) {
  std::lock_guard<std::mutex> lock(state_mutex);
  Record("dc_reset(" + Args({std::to_string(handle), std::to_string(msec)}) + ")");
  selected = false;
  authenticated_sector = -1;
  return Usable(handle) ? 0 : kFailed;
}

#ifndef FAKE_DCRF32_WITHOUT_BEEP
int16_t KQ_VENDOR_CALL dc_beep(int32_t handle, uint16_t msec) {
  std::lock_guard<std::mutex> lock(state_mutex);
  Record("dc_beep(" + Args({std::to_string(handle), std::to_string(msec)}) + ")");
  return Usable(handle) ? 0 : kFailed;
}
#endif

int16_t KQ_VENDOR_CALL dc_load_key_hex(int32_t handle, unsigned char mode, unsigned char sector,
                                       char* key) {
  std::lock_guard<std::mutex> lock(state_mutex);
  Record("dc_load_key_hex(" +
         Args({std::to_string(handle), std::to_string(mode), std::to_string(sector), key}) + ")");
  if (!Usable(handle) || sector >= 16 || std::strlen(key) != 12) return kFailed;
  keys[sector] = key;
  return 0;
}

int16_t KQ_VENDOR_CALL dc_card(int32_t handle, unsigned char mode, uint32_t* serial) {
  std::lock_guard<std::mutex> lock(state_mutex);
  Record("dc_card(" + Args({std::to_string(handle), std::to_string(mode)}) + ")");
  if (!Usable(handle)) return kFailed;
  selected = true;
  authenticated_sector = -1;
  *serial = 0xD4C3B2A1;
  return 0;
}

int16_t KQ_VENDOR_CALL dc_authentication(int32_t handle, unsigned char mode, unsigned char sector) {
  std::lock_guard<std::mutex> lock(state_mutex);
  Record("dc_authentication(" +
         Args({std::to_string(handle), std::to_string(mode), std::to_string(sector)}) + ")");
  authenticated_sector = -1;
  if (!Usable(handle) || !selected || sector >= 16) return kFailed;
  if (keys[sector] != Hex(blocks[sector * 4 + 3].data(), 6)) {
    selected = false;
    return kFailed;
  }
  authenticated_sector = sector;
  return 0;
}

int16_t KQ_VENDOR_CALL dc_read_hex(int32_t handle, unsigned char block, char* data) {
  std::lock_guard<std::mutex> lock(state_mutex);
  Record("dc_read_hex(" + Args({std::to_string(handle), std::to_string(block)}) + ")");
  if (!Usable(handle) || block / 4 != authenticated_sector) return kFailed;
  std::array<uint8_t, 16> bytes = blocks[block];
  if (block % 4 == 3) std::memset(bytes.data(), 0, 6);
  std::strcpy(data, Hex(bytes.data(), bytes.size()).c_str());
  return 0;
}

int16_t KQ_VENDOR_CALL dc_write_hex(int32_t handle, unsigned char block, char* data) {
  std::lock_guard<std::mutex> lock(state_mutex);
  Record("dc_write_hex(" + Args({std::to_string(handle), std::to_string(block), data}) + ")");
  if (!Usable(handle) || block / 4 != authenticated_sector || block == 0 ||
      std::strlen(data) != 32) {
    return kFailed;
  }
  std::array<uint8_t, 16> bytes;
  if (!Unhex(data, bytes.size(), bytes.data())) return kFailed;
  blocks[block] = bytes;
  return 0;
}

int16_t KQ_VENDOR_CALL a_hex(char* hex, unsigned char* bytes, int16_t length) {
  std::lock_guard<std::mutex> lock(state_mutex);
  Record("a_hex(" + Args({std::string(hex, std::strlen(hex)), std::to_string(length)}) + ")");
  if (length < 0 || length % 2 != 0 || std::strlen(hex) < static_cast<size_t>(length)) {
    return kFailed;
  }
  return Unhex(hex, static_cast<size_t>(length) / 2, bytes) ? 0 : kFailed;
}

}  // extern "C"

// The exports match the declarations the vendor backend loads them with.
static_assert(std::is_same_v<decltype(&dc_init), kq::vendor::InitFunction>);
static_assert(std::is_same_v<decltype(&dc_exit), kq::vendor::ExitFunction>);
static_assert(std::is_same_v<decltype(&dc_reset), kq::vendor::ResetFunction>);
#ifndef FAKE_DCRF32_WITHOUT_BEEP
static_assert(std::is_same_v<decltype(&dc_beep), kq::vendor::BeepFunction>);
#endif
static_assert(std::is_same_v<decltype(&dc_load_key_hex), kq::vendor::LoadKeyHexFunction>);
static_assert(std::is_same_v<decltype(&dc_card), kq::vendor::CardFunction>);
static_assert(std::is_same_v<decltype(&dc_authentication), kq::vendor::AuthenticationFunction>);
static_assert(std::is_same_v<decltype(&dc_read_hex), kq::vendor::ReadHexFunction>);
static_assert(std::is_same_v<decltype(&dc_write_hex), kq::vendor::WriteHexFunction>);
static_assert(std::is_same_v<decltype(&a_hex), kq::vendor::AHexFunction>);
