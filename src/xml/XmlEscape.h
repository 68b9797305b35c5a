// Escaping of text placed between XML tags.
#pragma once

#include <string>
#include <string_view>

namespace kq {

// `text` with "&", "<" and ">" replaced by "&amp;", "&lt;" and "&gt;", and
// every byte XML cannot carry (NUL and the control characters other than
// tab, CR and LF) replaced by "?"; every other byte unchanged. Works on UTF-8
// and GBK alike: no multi-byte character of either holds those bytes.
std::string EscapeXmlText(std::string_view text);

// Appends "<name>" + EscapeXmlText(value) + "</name>" to `out`.
void AppendXmlElement(std::string& out, std::string_view name, std::string_view value);

}  // namespace kq
