/*
 * Parses a signed 32-bit integer: after leading spaces and one sign, a hexadecimal prefix sends up
 * to eight digits through HexDigit into an unsigned value, and otherwise decimal digits build a
 * 64-bit value with range checks.
 */
#include "text/IntegerSyntax.h"

namespace kq {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<int32_t> ParseInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string_view rest = text.substr(i);
  if (rest.empty()) return std::nullopt;

  size_t prefix = 0;
  if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
    prefix = 1;
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    prefix = 2;
  }

  if (prefix > 0) {
    std::string_view digits = rest.substr(prefix);
    // Eight hexadecimal digits fill exactly 32 bits, so the shifts never lose a bit.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      value = value << 4 | static_cast<uint32_t>(d);
    }
    // Negation wraps modulo 2^32: "-$1" gives 0xFFFFFFFF, which the cast turns into -1.
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
  }

  int64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checking after each digit keeps the value small; 2^31 still passes so that "-2147483648"
    // parses, and the check below rejects "+2147483648".
    if (value > int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace kq
