/*
 * Builds the DoorResponse document by appending each field as an escaped element in a fixed order,
 * with the card number as decimal text.
 */
#include "doorlock/DoorlockResponse.h"

#include <utility>

#include "xml/XmlEscape.h"

namespace kq::doorlock {

LocalText TResponse::ToXml() const {
  std::string xml = "<DoorResponse>";
  AppendXmlElement(xml, "RequestID", RequestID);
  AppendXmlElement(xml, "ResultCode", ResultCode);
  AppendXmlElement(xml, "ResultMessage", ResultMessage.bytes());
  AppendXmlElement(xml, "CardNo", std::to_string(CardNo));
  xml += "</DoorResponse>";
  return LocalText(std::move(xml));
}

}  // namespace kq::doorlock
