// Text that carries its encoding in its type. The server handles two: GBK
// (code page 936), the bytes of the operation log, the XML reader, the card
// logic and the stored settings; and UTF-8, the bytes on the wire, in the
// window, on standard output, in the device modules and in the record
// stores. Where both meet, a string of one cannot be passed where the other
// is expected: the types differ, neither converts to the other, and a value
// is made from plain bytes only explicitly, by code that knows what they are.
// Crossing over takes a conversion (LocalFromUtf8 in LocalText.h,
// Utf8FromLocal in Utf8Text.h).
//
//   LocalText / LocalView   GBK, owning / not owning
//   Utf8Text  / Utf8View    UTF-8, owning / not owning
//
// A text is a std::string and a view a std::string_view, nothing more: no
// check, no conversion and no copy is made by the types themselves (a view
// of a text, like a std::string_view of a std::string, is valid while the
// text is unchanged). Value types; safe to use from any thread like the
// standard types they wrap.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kq {

namespace encoding {
struct Gbk;
struct Utf8;
}  // namespace encoding

template <typename Encoding>
class EncodedText;

// Bytes in `Encoding`, not owned.
template <typename Encoding>
class EncodedView {
 public:
  constexpr EncodedView() = default;
  // Takes `bytes` as they are: the caller knows their encoding.
  constexpr explicit EncodedView(std::string_view bytes) : bytes_(bytes) {}
  // A view of `text`, as std::string_view of a std::string.
  EncodedView(const EncodedText<Encoding>& text) noexcept  // NOLINT: same encoding
      : bytes_(text.bytes()) {}

  constexpr std::string_view bytes() const { return bytes_; }
  constexpr bool empty() const { return bytes_.empty(); }
  constexpr size_t size() const { return bytes_.size(); }

  friend constexpr bool operator==(EncodedView a, EncodedView b) { return a.bytes_ == b.bytes_; }

 private:
  std::string_view bytes_;
};

// Bytes in `Encoding`, owned.
template <typename Encoding>
class EncodedText {
 public:
  EncodedText() = default;
  // Takes `bytes` as they are: the caller knows their encoding.
  explicit EncodedText(std::string bytes) : bytes_(std::move(bytes)) {}
  explicit EncodedText(const char* bytes) : bytes_(bytes) {}
  // A copy of what `view` shows.
  explicit EncodedText(EncodedView<Encoding> view) : bytes_(view.bytes()) {}

  const std::string& bytes() const& { return bytes_; }
  // The bytes moved out, for handing on without a copy.
  std::string bytes() && { return std::move(bytes_); }
  bool empty() const { return bytes_.empty(); }
  size_t size() const { return bytes_.size(); }

  EncodedText& operator+=(const EncodedText& more) {
    bytes_ += more.bytes_;
    return *this;
  }
  EncodedText& operator+=(EncodedView<Encoding> more) {
    bytes_ += more.bytes();
    return *this;
  }
  friend EncodedText operator+(EncodedText text, const EncodedText& more) {
    text += more;
    return text;
  }
  friend EncodedText operator+(EncodedText text, EncodedView<Encoding> more) {
    text += more;
    return text;
  }
  friend bool operator==(const EncodedText&, const EncodedText&) = default;

 private:
  std::string bytes_;
};

using LocalText = EncodedText<encoding::Gbk>;
using LocalView = EncodedView<encoding::Gbk>;
using Utf8Text = EncodedText<encoding::Utf8>;
using Utf8View = EncodedView<encoding::Utf8>;

}  // namespace kq
