#include "member/Response.h"

#include "xml/XmlEscape.h"

namespace kq {

std::string TResponse::ToXml() const {
  std::string xml = "<DoorResponse>";
  AppendXmlElement(xml, "RequestID", RequestID);
  AppendXmlElement(xml, "ResultCode", ResultCode);
  AppendXmlElement(xml, "ResultMessage", ResultMessage);
  AppendXmlElement(xml, "CardNo", CardNo);
  AppendXmlElement(xml, "ExpireDate", ExpireDate);
  AppendXmlElement(xml, "GuestName", GuestName);
  AppendXmlElement(xml, "Score", Score);
  AppendXmlElement(xml, "Password", Password);
  xml += "</DoorResponse>";
  return xml;
}

}  // namespace kq
