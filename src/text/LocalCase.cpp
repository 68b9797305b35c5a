#include "text/LocalCase.h"

#include <cstddef>

namespace kq {

namespace {

bool IsLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

unsigned char FoldAscii(unsigned char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// The double-byte letters with both cases in GBK: the lower-case characters
// lead + [lower_first, lower_last] pair, in order, with lead + upper_first...
// (each run lies in one row, so only the trail byte differs).
struct CaseRun {
  unsigned char lead;
  unsigned char lower_first;
  unsigned char lower_last;
  unsigned char upper_first;
};

constexpr CaseRun kCaseRuns[] = {
    {0xA2, 0xA1, 0xAA, 0xF1},  // ⅰ-ⅹ, Ⅰ-Ⅹ
    {0xA3, 0xE1, 0xFA, 0xC1},  // ａ-ｚ, Ａ-Ｚ
    {0xA6, 0xC1, 0xD8, 0xA1},  // α-ω, Α-Ω
    {0xA7, 0xD1, 0xF1, 0xA1},  // а-я (ё at D7), А-Я (Ё at A7)
};

// The upper-case form of the trail byte of the double-byte character
// lead + trail.
unsigned char FoldTrail(unsigned char lead, unsigned char trail) {
  for (const CaseRun& run : kCaseRuns) {
    if (lead == run.lead && trail >= run.lower_first && trail <= run.lower_last) {
      return static_cast<unsigned char>(trail - run.lower_first + run.upper_first);
    }
  }
  return trail;
}

}  // namespace

bool SameTextLocal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Folding keeps a character's length, so both texts are walked together:
  // where one has a double-byte character, so must the other.
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    const bool x_double = IsLeadByte(x) && i + 1 < a.size();
    const bool y_double = IsLeadByte(y) && i + 1 < b.size();
    if (x_double != y_double) return false;
    if (!x_double) {
      if (FoldAscii(x) != FoldAscii(y)) return false;
      continue;
    }
    ++i;
    if (x != y || FoldTrail(x, static_cast<unsigned char>(a[i])) !=
                      FoldTrail(y, static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace kq
