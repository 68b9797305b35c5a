// Text in the local code page (GBK, code page 936): the bytes of the
// operation log, of the XML reader and of the card logic. LocalText and
// LocalView are defined in EncodedText.h: a LocalText is made only
// explicitly from bytes known to be GBK, or by one of the conversions below
// from UTF-8, so UTF-8 text cannot reach the log unconverted.
//
// The conversions are pure and safe to call from any thread.
#pragma once

#include <string_view>

#include "text/EncodedText.h"

namespace kq {

// The program's own text, written in UTF-8 in the sources, as GBK
// (Utf8ToLocal): LocalFromUtf8("写卡成功").
LocalText LocalFromUtf8(std::string_view utf8);
// The same for UTF-8 text of the typed paths (a request line, a start
// message): text that is not valid UTF-8 gives empty text.
LocalText LocalFromUtf8(Utf8View utf8);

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
