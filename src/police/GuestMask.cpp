#include "police/GuestMask.h"

#include "log/IdentityMask.h"

namespace kq {

TGuestRecord MaskedGuestRecord(const TGuestRecord& record) {
  TGuestRecord masked = record;
  masked.IdCardNo = MaskIdNumber(record.IdCardNo);
  masked.Name = MaskName(record.Name);
  masked.Address = MaskAfter(record.Address, 0);
  masked.Birthday = MaskAfter(record.Birthday, 4);
  return masked;
}

}  // namespace kq
