// The operating system's converter between code page 936 (GBK) and UTF-16,
// one character at a time. The GBK tables of xml/TextConversion are filled
// from it once; every later conversion is a table look-up.
//
// Linux: iconv ("CP936"). Windows: MultiByteToWideChar and
// WideCharToMultiByte with code page 936, without best-fit guesses. Both
// give the same result for every byte sequence and every character.
//
// Not synchronised: one thread uses an instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace kq::platform {

class CodePage936 {
 public:
  // Opens the converter; available() is false when the system has none.
  CodePage936();
  ~CodePage936();
  CodePage936(const CodePage936&) = delete;
  CodePage936& operator=(const CodePage936&) = delete;

  bool available() const;

  // The UTF-16 code unit of one GBK character of `length` (1 or 2) bytes;
  // nullopt when the bytes are not exactly one character of the BMP.
  std::optional<char16_t> Decode(const char* bytes, size_t length);

  // The GBK code of one BMP character: below 0x100 a single byte, else the
  // lead byte times 0x100 plus the trail byte; nullopt when GBK has no such
  // character.
  std::optional<uint16_t> Encode(char16_t unit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kq::platform
