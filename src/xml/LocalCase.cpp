/*
 * Compares GBK texts without regard to ASCII case, treating each double-byte character as one
 * exact pair.
 */
#include "xml/LocalCase.h"

namespace kq {

namespace {

unsigned char FoldAscii(unsigned char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

}  // namespace

bool SameTextLocal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    // Only a's byte decides whether a pair starts. A different byte in b fails the x != y test. A
    // lead byte in the last position has no trail, so it is compared alone.
    if (x >= 0x81 && x <= 0xFE && i + 1 < a.size()) {
      // A double-byte character: both bytes must match exactly.
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (FoldAscii(x) != FoldAscii(y)) return false;
  }
  return true;
}

}  // namespace kq
