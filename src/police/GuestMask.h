// The police guest record as the operation log shows it when
// [SysOption] LogGuestData=masked.
#pragma once

#include "police/BasePolice.h"

namespace kq {

// A copy of `record` with its identity data masked (log/IdentityMask.h):
// Name as a name, IdCardNo but its last four characters, Address whole,
// Birthday but its first four characters (the year). RoomNo, EnterTime,
// Nationality, GenderID, CountryCode and ProvinceCode stay as they are: none
// of them tells who the guest is, and they show what the answer carried.
TGuestRecord MaskedGuestRecord(const TGuestRecord& record);

}  // namespace kq
