#include "member/Response.h"

#include "xml/TextConversion.h"

namespace kq {

namespace {

// Escapes the three characters that would break the document. GBK trail bytes
// never take these values, so working on the local bytes is safe.
void AppendEscaped(std::string& out, const std::string& value) {
  for (const char c : value) {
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
      default:
        out += c;
    }
  }
}

void AppendElement(std::string& out, const char* name, const std::string& value) {
  out += '<';
  out += name;
  out += '>';
  AppendEscaped(out, value);
  out += "</";
  out += name;
  out += '>';
}

}  // namespace

std::u16string TResponse::ToXml() const {
  std::string xml = "<DoorResponse>";
  AppendElement(xml, "RequestID", RequestID);
  AppendElement(xml, "ResultCode", ResultCode);
  AppendElement(xml, "ResultMessage", ResultMessage);
  AppendElement(xml, "CardNo", CardNo);
  AppendElement(xml, "ExpireDate", ExpireDate);
  AppendElement(xml, "GuestName", GuestName);
  AppendElement(xml, "Score", Score);
  AppendElement(xml, "Password", Password);
  xml += "</DoorResponse>";
  return FromLocalText(xml);
}

}  // namespace kq
