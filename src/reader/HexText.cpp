/*
 * Converts between bytes and hexadecimal text, high nibble first, and checks the reader call's
 * arguments before converting.
 */
#include "reader/HexText.h"

#include <cstring>

namespace kq {

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Any other character gives -1, which makes FromHex fail.
  return -1;
}

}  // namespace

std::string ToHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    // Byte 0x3A gives '3' then 'A'.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

bool FromHex(std::string_view hex, uint8_t* out) {
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = DigitValue(hex[i]);
    const int low = DigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    // Bytes are stored as each pair is read, so on failure the bytes before the bad pair are
    // already written.
    out[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

bool HexCallToBytes(const char* hex, unsigned char* bytes, int16_t length) {
  if (hex == nullptr || bytes == nullptr || length < 0 || length % 2 != 0 ||
      ::strnlen(hex, static_cast<size_t>(length)) != static_cast<size_t>(length)) {
    return false;
  }
  return FromHex(std::string_view(hex, static_cast<size_t>(length)), bytes);
}

}  // namespace kq
