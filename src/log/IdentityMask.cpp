/*
 * Splits a GBK text into characters, then copies it with one index range replaced by a '*' per
 * character. The three masks differ only in the range they pass, so each counts characters, not
 * bytes.
 */
#include "log/IdentityMask.h"

#include <vector>

namespace kq {

namespace {

bool IsLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

// The characters of `text`, each a view of its one or two bytes.
std::vector<std::string_view> Characters(std::string_view text) {
  std::vector<std::string_view> characters;
  for (size_t i = 0; i < text.size();) {
    const size_t length =
        IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
    characters.push_back(text.substr(i, length));
    i += length;
  }
  return characters;
}

// `characters` with those in [first, last) masked.
std::string MaskRange(const std::vector<std::string_view>& characters, size_t first, size_t last) {
  std::string masked;
  for (size_t i = 0; i < characters.size(); ++i) {
    if (i >= first && i < last) {
      masked += '*';
    } else {
      masked += characters[i];
    }
  }
  return masked;
}

}  // namespace

std::string MaskName(std::string_view text) {
  const std::vector<std::string_view> characters = Characters(text);
  const size_t n = characters.size();
  if (n <= 1) return std::string(text);
  // For n = 2 the general range [1, n - 1) would be empty, so the second character is masked here
  // instead.
  if (n == 2) return MaskRange(characters, 1, 2);
  return MaskRange(characters, 1, n - 1);
}

std::string MaskIdNumber(std::string_view text) {
  const std::vector<std::string_view> characters = Characters(text);
  const size_t n = characters.size();
  // For 18 characters this masks [0, 14) and keeps the last four; for n = 3 it masks [0, 3), the
  // whole text.
  return MaskRange(characters, 0, n <= 4 ? n : n - 4);
}

std::string MaskAfter(std::string_view text, size_t keep) {
  const std::vector<std::string_view> characters = Characters(text);
  // A keep at or beyond the length masks nothing, since no index reaches it.
  return MaskRange(characters, keep, characters.size());
}

}  // namespace kq
