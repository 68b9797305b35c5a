// Escaping of text placed between XML tags.
#pragma once

#include <string>
#include <string_view>

namespace kq {

// `text` with "&", "<" and ">" replaced by "&amp;", "&lt;" and "&gt;"; every
// other byte unchanged. Works on UTF-8 and GBK alike: no multi-byte
// character of either holds those bytes.
std::string EscapeXmlText(std::string_view text);

}  // namespace kq
