// The integer syntax shared by the XML reader and the settings file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kq {

// Parses `text` as a signed 32-bit integer: optional leading spaces (byte 32
// only), an optional "+" or "-", then decimal digits, or a hexadecimal prefix
// ("$", "x", "X", "0x", "0X") followed by one to eight hexadecimal digits of
// either case. Nothing may follow the digits. A decimal value must fit in 32
// signed bits; eight hexadecimal digits may set the top bit (a negative
// number). Empty text, or anything else, gives no value.
std::optional<int32_t> ParseInteger(std::string_view text);

}  // namespace kq
