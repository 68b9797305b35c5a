// The XML form of a police guest record.
#pragma once

#include <string>

#include "police/BasePolice.h"
#include "text/LocalText.h"

namespace kq {

// The Guest element of `record` in local (GBK) text, one line with no
// whitespace: RoomNo, EnterTime, the fixed IdCardTypeID 11, IdCardNo, Name,
// Nationality, GenderID, SalutationID (GenderID + 1), CountryCode,
// ProvinceCode, Address, Birthday. Values are escaped (EscapeXmlText) so
// that the document stays well-formed. Throws ReasonedError("'<value>' is
// not a valid integer value", value in UTF-8; its GBK reason "客人记录的
// GenderID '<value>' 不是有效的整数") when GenderID is not an integer (the
// integer syntax of the request reader: leading spaces, sign, decimal or
// "$"/"0x" hexadecimal).
LocalText GuestToXml(const TGuestRecord& record);

}  // namespace kq
