// Case-insensitive comparison of 8-bit local text (GBK).
#pragma once

#include <string_view>

namespace kq {

// True when `a` and `b` are equal without regard to case, by the case rules
// of the GBK locale: ASCII letters, and among the double-byte characters the
// letters GBK holds in both cases, each paired with its other case:
//   full-width Latin  Ａ-Ｚ A3C1-A3DA  ａ-ｚ A3E1-A3FA
//   Greek             Α-Ω  A6A1-A6B8  α-ω  A6C1-A6D8
//   Cyrillic          А-Я  A7A1-A7C1  а-я  A7D1-A7F1 (Ё A7A7, ё A7D7)
//   Roman numerals    Ⅰ-Ⅹ  A2F1-A2FA  ⅰ-ⅹ  A2A1-A2AA (Ⅺ, Ⅻ have no pair)
// The text is walked character by character: a lead byte 0x81-0xFE takes the
// byte after it as its trail, and a trail byte is never folded on its own
// (the trail 0x41-0x5A of a double-byte character is no ASCII letter). A lead
// byte at the very end stands alone. Pure; safe from any thread.
bool SameTextLocal(std::string_view a, std::string_view b);

}  // namespace kq
