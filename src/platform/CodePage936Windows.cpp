#include <windows.h>

#include "platform/CodePage936.h"

namespace kq::platform {

namespace {

constexpr UINT kCodePage = 936;

bool IsLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

// Windows gives GBK's user-defined areas (lead bytes AA-AF and F8-FE, and
// A1-A7 with trail bytes 40-A0) characters of the Private Use Area; iconv
// leaves them unmapped, as the files written so far have them ("?"). Both
// directions treat them as unmapped, so the two systems agree on every byte.
bool IsPrivateUse(wchar_t unit) { return unit >= 0xE000 && unit <= 0xF8FF; }

}  // namespace

struct CodePage936::State {
  bool available = false;
};

CodePage936::CodePage936() : state_(std::make_unique<State>()) {
  state_->available = IsValidCodePage(kCodePage) != 0;
}

CodePage936::~CodePage936() = default;

bool CodePage936::available() const { return state_->available; }

std::optional<char16_t> CodePage936::Decode(const char* bytes, size_t length) {
  wchar_t out[4];
  const int count =
      MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(length), out, 4);
  if (count != 1 || IsPrivateUse(out[0])) return std::nullopt;
  return static_cast<char16_t>(out[0]);
}

std::optional<uint16_t> CodePage936::Encode(char16_t unit) {
  if (IsPrivateUse(static_cast<wchar_t>(unit))) return std::nullopt;
  const wchar_t in = static_cast<wchar_t>(unit);
  char out[4];
  BOOL used_default = FALSE;
  const int count =
      WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, &in, 1, out, 4, nullptr, &used_default);
  if (count <= 0 || used_default) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(out[0]);
  if (count == 1) return b0;
  if (count == 2 && IsLeadByte(b0)) {
    return static_cast<uint16_t>(b0 << 8 | static_cast<unsigned char>(out[1]));
  }
  return std::nullopt;
}

}  // namespace kq::platform
