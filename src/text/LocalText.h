// Text in the local code page (GBK, code page 936): the bytes of the
// operation log. A type of its own, so that UTF-8 text cannot reach the log
// unconverted: a LocalText is made only explicitly from bytes known to be
// GBK, or by one of the conversions below from UTF-8.
//
// A value type; safe to use from any thread like std::string.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kq {

class LocalText {
 public:
  LocalText() = default;
  // Takes `gbk` as it is: the caller knows the bytes are GBK (converted from
  // the request, stored so, or plain ASCII).
  explicit LocalText(std::string gbk) : bytes_(std::move(gbk)) {}
  explicit LocalText(const char* gbk) : bytes_(gbk) {}

  // The GBK bytes.
  const std::string& bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }

  LocalText& operator+=(const LocalText& more) {
    bytes_ += more.bytes_;
    return *this;
  }
  friend LocalText operator+(LocalText text, const LocalText& more) {
    text += more;
    return text;
  }
  friend bool operator==(const LocalText&, const LocalText&) = default;

 private:
  std::string bytes_;
};

// The program's own text, written in UTF-8 in the sources, as GBK
// (Utf8ToLocal): LocalFromUtf8("写卡成功").
LocalText LocalFromUtf8(std::string_view utf8);

// UTF-8 text from outside the program (a device module's message, a system
// error text) as one GBK line (Utf8ToLogLine): text that is not valid UTF-8
// keeps its ASCII bytes and gets "?" for the others; control characters
// become blanks.
LocalText LocalLineFromUtf8(std::string_view utf8);

// Bytes that should be GBK but come from outside (a request's element name
// or value, a device's record field) for quoting in one log line: a byte
// sequence that is not GBK becomes "?", control characters become blanks, so
// what is quoted can neither break the line nor its encoding.
LocalText QuotedLocal(std::string_view gbk);

}  // namespace kq
