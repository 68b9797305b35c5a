// Case-insensitive comparison of 8-bit local text (GBK).
#pragma once

#include <string_view>

namespace kq {

// True when `a` and `b` are equal without regard to the case of ASCII
// letters. A GBK double-byte character (a lead byte 0x81-0xFE and the byte
// after it) is compared byte for byte, so a trail byte that happens to be an
// ASCII letter is never folded. Pure; safe from any thread.
bool SameTextLocal(std::string_view a, std::string_view b);

}  // namespace kq
