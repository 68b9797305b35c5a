/*
 * Escapes markup bytes and masks control bytes one byte at a time. It also wraps an escaped value
 * between a start tag and an end tag.
 */
#include "xml/XmlEscape.h"

namespace kq {

std::string EscapeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
      case '\n':
      case '\r':
        out += c;
        break;
      default:
        // The unsigned cast keeps bytes 0x80 and above, which are negative as char, from being
        // taken for control bytes.
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
  }
  return out;
}

void AppendXmlElement(std::string& out, std::string_view name, std::string_view value) {
  out += '<';
  out += name;
  out += '>';
  out += EscapeXmlText(value);
  out += "</";
  out += name;
  out += '>';
}

}  // namespace kq
