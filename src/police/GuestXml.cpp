/*
 * Turns a guest record into one Guest XML element in GBK text. GenderID is checked first as an
 * integer, since SalutationID is derived from it.
 */
#include "police/GuestXml.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include "text/IntegerSyntax.h"
#include "text/ReasonedError.h"
#include "text/Utf8Text.h"
#include "xml/XmlEscape.h"

namespace kq {

LocalText GuestToXml(const TGuestRecord& record) {
  // Validated before any XML is built, so a bad record throws without leaving a partial document:
  // GenderID "1" gives SalutationID "2", while "abc" throws.
  const std::optional<int32_t> gender = ParseInteger(record.GenderID.bytes());
  if (!gender) {
    // what() is shown in the window (UTF-8); the reason goes to the log.
    throw ReasonedError(
        "'" + Utf8FromLocal(record.GenderID).bytes() + "' is not a valid integer value",
        LocalFromUtf8("客人记录的 GenderID '") + QuotedLocal(record.GenderID.bytes()) +
            LocalFromUtf8("' 不是有效的整数"));
  }
  // In 64 bits: gender 2147483647 gives 2147483648, not a wrapped number.
  const std::string salutation = std::to_string(static_cast<int64_t>(*gender) + 1);

  std::string xml = "<Guest>";
  AppendXmlElement(xml, "RoomNo", record.RoomNo.bytes());
  AppendXmlElement(xml, "EnterTime", record.EnterTime.bytes());
  // Written literally rather than escaped, because the fixed value comes from no record field.
  xml += "<IdCardTypeID>11</IdCardTypeID>";
  AppendXmlElement(xml, "IdCardNo", record.IdCardNo.bytes());
  AppendXmlElement(xml, "Name", record.Name.bytes());
  AppendXmlElement(xml, "Nationality", record.Nationality.bytes());
  // GenderID keeps its bytes as given (" 1" stays " 1"), while SalutationID carries the parsed
  // value plus one.
  AppendXmlElement(xml, "GenderID", record.GenderID.bytes());
  AppendXmlElement(xml, "SalutationID", salutation);
  AppendXmlElement(xml, "CountryCode", record.CountryCode.bytes());
  AppendXmlElement(xml, "ProvinceCode", record.ProvinceCode.bytes());
  AppendXmlElement(xml, "Address", record.Address.bytes());
  AppendXmlElement(xml, "Birthday", record.Birthday.bytes());
  xml += "</Guest>";
  return LocalText(std::move(xml));
}

}  // namespace kq
