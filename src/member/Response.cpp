#include "member/Response.h"

#include "xml/TextConversion.h"
#include "xml/XmlEscape.h"

namespace kq {

namespace {

void AppendElement(std::string& out, const char* name, const std::string& value) {
  out += '<';
  out += name;
  out += '>';
  out += EscapeXmlText(value);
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
