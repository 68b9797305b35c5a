/*
 * Copies a guest record and masks its four identifying fields with the identity masks, leaving the
 * other six as given.
 */
#include "police/GuestMask.h"

#include "log/IdentityMask.h"

namespace kq {

TGuestRecord MaskedGuestRecord(const TGuestRecord& record) {
  TGuestRecord masked = record;
  masked.IdCardNo = LocalText(MaskIdNumber(record.IdCardNo.bytes()));
  masked.Name = LocalText(MaskName(record.Name.bytes()));
  masked.Address = LocalText(MaskAfter(record.Address.bytes(), 0));
  masked.Birthday = LocalText(MaskAfter(record.Birthday.bytes(), 4));
  return masked;
}

}  // namespace kq
