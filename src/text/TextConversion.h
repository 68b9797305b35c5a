// Conversions between the three text forms of the server: UTF-8 bytes on the
// wire, Unicode text (UTF-16 code units) between the listener and the
// handlers, and 8-bit local text (GBK, code page 936) everywhere else: the
// XML reader, the card logic, the log and every fixed message.
//
// All functions are pure and safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kq {

// Builds the GBK tables now instead of at the first conversion. The program
// calls it at start-up, while descriptors are plentiful: the C library
// loads its code-page data once per process, and a first attempt made while
// the process is out of descriptors would leave every later conversion
// failing. Throws std::runtime_error when code page 936 is not available
// (as every GBK conversion then does).
void PrepareLocalText();

// Decodes UTF-8 bytes: one-, two-, three- and four-byte forms (a four-byte
// form gives a surrogate pair). A missing or out-of-range continuation byte
// anywhere makes the whole result empty; empty input gives empty text.
std::u16string DecodeUtf8(std::string_view bytes);

// Encodes each UTF-16 code unit on its own in one, two or three bytes (a
// surrogate pair becomes two three-byte sequences). Empty text gives no bytes.
std::string EncodeUtf8(std::u16string_view text);

// Unicode text to GBK. A character GBK cannot represent becomes "?".
std::string ToLocalText(std::u16string_view text);

// GBK to Unicode text. A byte sequence that is not GBK becomes "?".
std::u16string FromLocalText(std::string_view local);

// FromLocalText followed by EncodeUtf8.
std::string LocalToUtf8(std::string_view local);

// DecodeUtf8 followed by ToLocalText. Used to turn the program's own texts,
// written in UTF-8 in the sources, into their GBK bytes: Utf8ToLocal("写卡成功").
std::string Utf8ToLocal(std::string_view utf8);

// UTF-8 text from outside the program (a device module's) as GBK, like
// Utf8ToLocal; but text that is not valid UTF-8 keeps its ASCII bytes and
// gets "?" for the others, rather than vanishing whole.
std::string ForeignUtf8ToLocal(std::string_view utf8);

// ForeignUtf8ToLocal for one line of the operation log (a device module's
// message, a system error text): control characters become blanks, so the
// entry stays one line.
std::string Utf8ToLogLine(std::string_view utf8);

}  // namespace kq
