// Hexadecimal text as the reader library exchanges it: two digits per byte,
// in byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kq {

// Two upper-case hexadecimal digits per byte, in order.
std::string ToHex(std::span<const uint8_t> bytes);

// Converts `hex` (digits in either case) into hex.size() / 2 bytes at `out`,
// which must have room for them. Returns false, leaving `out` unspecified,
// when `hex` has an odd length or a character that is not a hexadecimal digit.
bool FromHex(std::string_view hex, uint8_t* out);

// The reader call a_hex: converts the first `length` characters of the
// zero-terminated `hex` into length / 2 bytes at `bytes`. Returns false when a
// pointer is null, `length` is negative or odd, `hex` is shorter than
// `length`, or a character is not a hexadecimal digit.
bool HexCallToBytes(const char* hex, unsigned char* bytes, int16_t length);

}  // namespace kq
