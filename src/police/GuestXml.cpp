#include "police/GuestXml.h"

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "text/IntegerSyntax.h"
#include "text/ReasonedError.h"
#include "text/TextConversion.h"
#include "xml/XmlEscape.h"

namespace kq {

std::string GuestToXml(const TGuestRecord& record) {
  const std::optional<int32_t> gender = ParseInteger(record.GenderID);
  if (!gender) {
    // what() is shown in the window (UTF-8); the reason goes to the log.
    throw ReasonedError("'" + LocalToUtf8(record.GenderID) + "' is not a valid integer value",
                        LocalFromUtf8("客人记录的 GenderID '") + QuotedLocal(record.GenderID) +
                            LocalFromUtf8("' 不是有效的整数"));
  }
  // In 64 bits: gender 2147483647 gives 2147483648, not a wrapped number.
  const std::string salutation = std::to_string(static_cast<int64_t>(*gender) + 1);

  std::string xml = "<Guest>";
  AppendXmlElement(xml, "RoomNo", record.RoomNo);
  AppendXmlElement(xml, "EnterTime", record.EnterTime);
  xml += "<IdCardTypeID>11</IdCardTypeID>";
  AppendXmlElement(xml, "IdCardNo", record.IdCardNo);
  AppendXmlElement(xml, "Name", record.Name);
  AppendXmlElement(xml, "Nationality", record.Nationality);
  AppendXmlElement(xml, "GenderID", record.GenderID);
  AppendXmlElement(xml, "SalutationID", salutation);
  AppendXmlElement(xml, "CountryCode", record.CountryCode);
  AppendXmlElement(xml, "ProvinceCode", record.ProvinceCode);
  AppendXmlElement(xml, "Address", record.Address);
  AppendXmlElement(xml, "Birthday", record.Birthday);
  xml += "</Guest>";
  return xml;
}

}  // namespace kq
