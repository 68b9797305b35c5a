/*
 * Models one card through its file. Select loads the image and remembers its UID; Authenticate
 * compares a key with the trailer's first six bytes and remembers the sector; Read and Write go
 * through PrepareBlockAccess, which checks range, selection and sector, then asks PresentCard for
 * the image, reloaded when the file's stamp changed and dropped when the UID no longer matches.
 * Refusals pass through Failure, which halts the card and forgets the authentication. A write goes
 * straight to the file and discards the cached image.
 */
#include "reader/MifareCard.h"

#include <algorithm>
#include <utility>

namespace kq {

namespace {

bool IsSector(int sector) { return sector >= 0 && sector < MifareCardFile::kSectorCount; }
bool IsBlock(int block) { return block >= 0 && block < MifareCardFile::kBlockCount; }

}  // namespace

MifareCard::MifareCard(std::string card_path) : card_path_(std::move(card_path)) {}

void MifareCard::RemoveLeftovers() const { MifareCardFile::RemoveLeftovers(card_path_); }

MifareCard::Result MifareCard::Select(MifareCardFile::Uid* uid) {
  // Halt clears any earlier selection, image and authentication first, so a failed Select leaves
  // nothing selected.
  Halt();
  image_ = MifareCardFile::Load(card_path_, nullptr, &image_stamp_);
  if (!image_) return Result::kNoCard;
  selected_ = image_->GetUid();
  if (uid != nullptr) *uid = *selected_;
  return Result::kOk;
}

void MifareCard::Halt() {
  selected_.reset();
  image_.reset();
  authenticated_sector_ = -1;
}

MifareCard::Result MifareCard::Authenticate(int sector, const std::optional<Key>& key_a) {
  // Cleared before any check, so every failed attempt leaves no sector authenticated.
  authenticated_sector_ = -1;
  if (!IsSector(sector)) return Result::kBadArgument;
  if (!selected_) return Result::kNoCard;
  const MifareCardFile* card = PresentCard();
  if (card == nullptr) return Result::kNoCard;
  const MifareCardFile::Block trailer = card->ReadBlock(MifareCardFile::TrailerOf(sector));
  // Key A is trailer bytes 0 to 5; a missing key fails like a wrong one and halts the card.
  if (!key_a || !std::equal(key_a->begin(), key_a->end(), trailer.begin())) {
    return Failure(Result::kAuthenticationFailed);
  }
  authenticated_sector_ = sector;
  return Result::kOk;
}

MifareCard::Result MifareCard::Read(int block, MifareCardFile::Block* data) {
  const MifareCardFile* card = nullptr;
  SectorAccess access{};
  if (const Result result = PrepareBlockAccess(block, card, access); result != Result::kOk) {
    return result;
  }
  MifareCardFile::Block bytes = card->ReadBlock(block);
  if (MifareCardFile::IsTrailer(block)) {
    const TrailerRights rights = TrailerRightsForKeyA(access[3]);
    // Trailer layout: 0..5 key A, 6..9 access bits and user byte, 10..15 key B; hidden fields read
    // as zeros instead of refusing the read.
    std::fill_n(bytes.begin(), 6, 0);  // key A is never readable
    if (!rights.read_access_bits) std::fill_n(bytes.begin() + 6, 4, 0);
    if (!rights.read_key_b) std::fill_n(bytes.begin() + 10, 6, 0);
  } else if (!DataBlockRightsForKeyA(access[block % MifareCardFile::kBlocksPerSector]).read) {
    return Failure(Result::kAccessDenied);
  }
  if (data != nullptr) *data = bytes;
  return Result::kOk;
}

MifareCard::Result MifareCard::Write(int block, const MifareCardFile::Block& data) {
  const MifareCardFile* card = nullptr;
  SectorAccess access{};
  if (const Result result = PrepareBlockAccess(block, card, access); result != Result::kOk) {
    return result;
  }
  // Checked after PrepareBlockAccess, so writing block 0 without authenticating sector 0 gives
  // kNotAuthenticated, not kAccessDenied.
  if (block == 0) return Failure(Result::kAccessDenied);  // the maker's block
  if (MifareCardFile::IsTrailer(block)) {
    if (const Result result = CheckTrailerWrite(*card, block, access, data);
        result != Result::kOk) {
      return Failure(result);
    }
  } else if (!DataBlockRightsForKeyA(access[block % MifareCardFile::kBlocksPerSector]).write) {
    return Failure(Result::kAccessDenied);
  }
  return WriteToSelectedCard(block, data);
}

const MifareCardFile* MifareCard::PresentCard() {
  if (!selected_) return nullptr;
  // A stamp still equal to the one taken at load means the file is unchanged, so the cached image
  // serves without reading; a vanished file has no stamp, never matches, and the reload below
  // fails.
  if (image_ && MifareCardFile::StampOf(card_path_) == image_stamp_) return &*image_;
  image_ = MifareCardFile::Load(card_path_, nullptr, &image_stamp_);
  // A different UID means another card now lies in the field.
  if (!image_ || image_->GetUid() != *selected_) {
    Halt();
    return nullptr;
  }
  return &*image_;
}

MifareCard::Result MifareCard::PrepareBlockAccess(int block, const MifareCardFile*& card,
                                                  SectorAccess& access) {
  if (!IsBlock(block)) return Failure(Result::kBadArgument);
  if (!selected_) return Result::kNoCard;
  if (authenticated_sector_ < 0 || MifareCardFile::SectorOf(block) != authenticated_sector_) {
    return Failure(Result::kNotAuthenticated);
  }
  card = PresentCard();
  if (card == nullptr) return Result::kNoCard;
  const std::optional<SectorAccess> decoded = card->AccessOf(authenticated_sector_);
  if (!decoded) return Failure(Result::kAccessDenied);  // a blocked sector
  access = *decoded;
  return Result::kOk;
}

MifareCard::Result MifareCard::CheckTrailerWrite(const MifareCardFile& card, int block,
                                                 const SectorAccess& access,
                                                 const MifareCardFile::Block& data) const {
  // Access bytes that do not check would block the sector for good.
  if (!DecodeAccessBytes(std::span<const uint8_t, 3>(data.data() + 6, 3))) {
    return Result::kAccessDenied;
  }
  // Refuse the whole write when it would change a field key A may not write.
  const MifareCardFile::Block old = card.ReadBlock(block);
  const TrailerRights rights = TrailerRightsForKeyA(access[3]);
  const auto changes = [&](int first, int count) {
    return !std::equal(old.begin() + first, old.begin() + first + count, data.begin() + first);
  };
  // Under setting 001 key A may change all three fields; under 000 only the keys, so a changed
  // access byte refuses the write.
  if ((changes(0, 6) && !rights.write_key_a) || (changes(6, 4) && !rights.write_access_bits) ||
      (changes(10, 6) && !rights.write_key_b)) {
    return Result::kAccessDenied;
  }
  return Result::kOk;
}

MifareCard::Result MifareCard::WriteToSelectedCard(int block, const MifareCardFile::Block& data) {
  switch (MifareCardFile::WriteBlockOfCard(card_path_, *selected_, block, data)) {
    case MifareCardFile::BlockWrite::kWritten:
      // PresentCard then reloads, so the next read sees the new bytes and the new stamp.
      image_.reset();  // the next access reads the file again
      return Result::kOk;
    case MifareCardFile::BlockWrite::kCardGone:
      Halt();
      return Result::kNoCard;
    case MifareCardFile::BlockWrite::kFailed:
      break;
  }
  // A file that cannot be written halts the card like any other refusal.
  return Failure(Result::kCardFileError);
}

MifareCard::Result MifareCard::Failure(Result result) {
  Halt();
  return result;
}

}  // namespace kq
