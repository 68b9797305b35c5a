#include "doorlock/DoorlockResponse.h"

#include "xml/TextConversion.h"
#include "xml/XmlEscape.h"

namespace kq::doorlock {

std::u16string TResponse::ToXml() const {
  std::string xml = "<DoorResponse>";
  AppendXmlElement(xml, "RequestID", RequestID);
  AppendXmlElement(xml, "ResultCode", ResultCode);
  AppendXmlElement(xml, "ResultMessage", ResultMessage);
  AppendXmlElement(xml, "CardNo", std::to_string(CardNo));
  xml += "</DoorResponse>";
  return FromLocalText(xml);
}

}  // namespace kq::doorlock
