#include "doorlock/DoorlockResponse.h"

#include "xml/XmlEscape.h"

namespace kq::doorlock {

std::string TResponse::ToXml() const {
  std::string xml = "<DoorResponse>";
  AppendXmlElement(xml, "RequestID", RequestID);
  AppendXmlElement(xml, "ResultCode", ResultCode);
  AppendXmlElement(xml, "ResultMessage", ResultMessage);
  AppendXmlElement(xml, "CardNo", std::to_string(CardNo));
  xml += "</DoorResponse>";
  return xml;
}

}  // namespace kq::doorlock
