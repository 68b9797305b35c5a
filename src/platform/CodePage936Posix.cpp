/*
 * Converts one GBK character at a time through two iconv descriptors, one per direction, opened by
 * the constructor and closed by the destructor. Each call resets its descriptor's state, converts
 * into a small buffer, and keeps the result only when all input was consumed and the output has
 * the expected shape; anything else gives nullopt.
 */
#include <iconv.h>

#include "platform/CodePage936.h"

namespace kq::platform {

namespace {

bool IsLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

}  // namespace

struct CodePage936::State {
  iconv_t decoder = kNone;
  iconv_t encoder = kNone;
};

CodePage936::CodePage936() : state_(std::make_unique<State>()) {
  state_->decoder = iconv_open("UTF-16LE", "CP936");
  state_->encoder = iconv_open("CP936", "UTF-16LE");
}

CodePage936::~CodePage936() {
  if (state_->decoder != kNone) iconv_close(state_->decoder);
  if (state_->encoder != kNone) iconv_close(state_->encoder);
}

bool CodePage936::available() const { return state_->decoder != kNone && state_->encoder != kNone; }

std::optional<char16_t> CodePage936::Decode(const char* bytes, size_t length) {
  // Resets the decoder so that state left by an earlier failed call cannot affect this one.
  iconv(state_->decoder, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes);
  size_t in_left = length;
  char out[8];
  char* out_ptr = out;
  size_t out_left = sizeof(out);
  // A BMP character is exactly two UTF-16LE bytes, while four would be a surrogate pair, so any
  // other length fails, as does unconsumed input.
  if (iconv(state_->decoder, &in, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1) ||
      in_left != 0 || out_ptr - out != 2) {
    return std::nullopt;
  }
  // Low byte first: bytes 0x2D then 0x4E give U+4E2D.
  return static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                               static_cast<unsigned char>(out[1]) << 8);
}

std::optional<uint16_t> CodePage936::Encode(char16_t unit) {
  iconv(state_->encoder, nullptr, nullptr, nullptr, nullptr);
  // The unit is given to iconv as UTF-16LE, low byte first.
  char bytes[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  char* in = bytes;
  size_t in_left = 2;
  char out[8];
  char* out_ptr = out;
  size_t out_left = sizeof(out);
  if (iconv(state_->encoder, &in, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1) ||
      in_left != 0) {
    return std::nullopt;
  }
  const auto b0 = static_cast<unsigned char>(out[0]);
  if (out_ptr - out == 1) return b0;
  // A two-byte result counts only when it starts with a GBK lead byte; lead 0xD6 and trail 0xD0
  // give 0xD6D0.
  if (out_ptr - out == 2 && IsLeadByte(b0)) {
    return static_cast<uint16_t>(b0 << 8 | static_cast<unsigned char>(out[1]));
  }
  return std::nullopt;
}

}  // namespace kq::platform
