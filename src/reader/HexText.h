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

}  // namespace kq
