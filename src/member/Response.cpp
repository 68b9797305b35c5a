/*
 * Builds the DoorResponse document by appending the eight fields in a fixed order through
 * AppendXmlElement. ResultMessage is passed as its raw bytes, and the whole is wrapped as local
 * text without conversion.
 */
#include "member/Response.h"

#include <utility>

#include "xml/XmlEscape.h"

namespace kq {

LocalText TResponse::ToXml() const {
  std::string xml = "<DoorResponse>";
  AppendXmlElement(xml, "RequestID", RequestID);
  AppendXmlElement(xml, "ResultCode", ResultCode);
  AppendXmlElement(xml, "ResultMessage", ResultMessage.bytes());
  AppendXmlElement(xml, "CardNo", CardNo);
  AppendXmlElement(xml, "ExpireDate", ExpireDate);
  AppendXmlElement(xml, "GuestName", GuestName);
  AppendXmlElement(xml, "Score", Score);
  AppendXmlElement(xml, "Password", Password);
  xml += "</DoorResponse>";
  return LocalText(std::move(xml));
}

}  // namespace kq
