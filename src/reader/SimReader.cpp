#include "reader/SimReader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "reader/HexText.h"

namespace kq {

namespace {

constexpr size_t kKeyHexLength = 12;
constexpr size_t kBlockHexLength = 32;

bool IsSector(int sector) { return sector >= 0 && sector < MifareCardFile::kSectorCount; }
bool IsBlock(int block) { return block >= 0 && block < MifareCardFile::kBlockCount; }

// The 32 hexadecimal characters of a block, or nullopt.
std::optional<MifareCardFile::Block> ParseBlock(const char* data) {
  if (data == nullptr || ::strnlen(data, kBlockHexLength + 1) != kBlockHexLength) {
    return std::nullopt;
  }
  MifareCardFile::Block block;
  if (!FromHex(std::string_view(data, kBlockHexLength), block.data())) return std::nullopt;
  return block;
}

}  // namespace

SimReader::SimReader(std::string card_path) : card_path_(std::move(card_path)) {}

int32_t SimReader::dc_init(int16_t port, int32_t /*baud*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (port < 0) return -1;
  open_handle_ = ++last_handle_;
  Deselect();
  return open_handle_;
}

int16_t SimReader::dc_exit(int32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_handle_ == 0 || handle != open_handle_) return kNotOpen;
  open_handle_ = 0;
  keys_ = {};
  Deselect();
  return 0;
}

int16_t SimReader::dc_reset(int32_t handle, uint16_t /*msec*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_handle_ == 0 || handle != open_handle_) return kNotOpen;
  Deselect();  // the radio field goes off: the card forgets its state
  return 0;
}

int16_t SimReader::dc_beep(int32_t handle, uint16_t /*msec*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_handle_ == 0 || handle != open_handle_) return kNotOpen;
  return 0;
}

int16_t SimReader::dc_load_key_hex(int32_t handle, uint8_t mode, int sector, const char* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_handle_ == 0 || handle != open_handle_) return kNotOpen;
  if (mode != 0 || !IsSector(sector) || key == nullptr ||
      ::strnlen(key, kKeyHexLength + 1) != kKeyHexLength) {
    return kBadArgument;
  }
  Key bytes;
  if (!FromHex(std::string_view(key, kKeyHexLength), bytes.data())) return kBadArgument;
  keys_[sector] = bytes;
  return 0;
}

int16_t SimReader::dc_card(int32_t handle, uint8_t mode, uint32_t* serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_handle_ == 0 || handle != open_handle_) return kNotOpen;
  Deselect();
  if (mode > 1) return kBadArgument;
  const std::optional<MifareCardFile> card = MifareCardFile::Load(card_path_);
  if (!card) return kNoCard;
  selected_ = card->GetUid();
  if (serial != nullptr) {
    const MifareCardFile::Uid& uid = *selected_;
    *serial = static_cast<uint32_t>(uid[0]) | static_cast<uint32_t>(uid[1]) << 8 |
              static_cast<uint32_t>(uid[2]) << 16 | static_cast<uint32_t>(uid[3]) << 24;
  }
  return 0;
}

int16_t SimReader::dc_authentication(int32_t handle, uint8_t mode, int sector) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_handle_ == 0 || handle != open_handle_) return kNotOpen;
  authenticated_sector_ = -1;
  if (mode != 0 || !IsSector(sector)) return kBadArgument;
  if (!selected_) return kNoCard;
  const std::optional<MifareCardFile> card = PresentCard();
  if (!card) return kNoCard;
  const MifareCardFile::Block trailer = card->ReadBlock(MifareCardFile::TrailerOf(sector));
  const std::optional<Key>& key = keys_[sector];
  if (!key || !std::equal(key->begin(), key->end(), trailer.begin())) {
    return CardFailure(kAuthenticationFailed);
  }
  authenticated_sector_ = sector;
  return 0;
}

int16_t SimReader::dc_read_hex(int32_t handle, int block, char* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_handle_ == 0 || handle != open_handle_) return kNotOpen;
  if (data == nullptr) return kBadArgument;
  std::optional<MifareCardFile> card;
  SectorAccess access{};
  if (const int16_t status = PrepareBlockAccess(block, card, access); status != 0) {
    return status;
  }
  MifareCardFile::Block bytes = card->ReadBlock(block);
  if (MifareCardFile::IsTrailer(block)) {
    const TrailerRights rights = TrailerRightsForKeyA(access[3]);
    std::fill_n(bytes.begin(), 6, 0);  // key A is never readable
    if (!rights.read_access_bits) std::fill_n(bytes.begin() + 6, 4, 0);
    if (!rights.read_key_b) std::fill_n(bytes.begin() + 10, 6, 0);
  } else if (!DataBlockRightsForKeyA(access[block % MifareCardFile::kBlocksPerSector]).read) {
    return CardFailure(kAccessDenied);
  }
  const std::string hex = ToHex(bytes);
  std::memcpy(data, hex.c_str(), hex.size() + 1);
  return 0;
}

int16_t SimReader::dc_write_hex(int32_t handle, int block, const char* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_handle_ == 0 || handle != open_handle_) return kNotOpen;
  const std::optional<MifareCardFile::Block> bytes = ParseBlock(data);
  if (!bytes) return kBadArgument;
  std::optional<MifareCardFile> card;
  SectorAccess access{};
  if (const int16_t status = PrepareBlockAccess(block, card, access); status != 0) {
    return status;
  }
  if (block == 0) return CardFailure(kAccessDenied);  // the maker's block
  if (MifareCardFile::IsTrailer(block)) {
    if (const int16_t status = WriteTrailer(*card, block, access, *bytes); status != 0) {
      return CardFailure(status);
    }
  } else {
    if (!DataBlockRightsForKeyA(access[block % MifareCardFile::kBlocksPerSector]).write) {
      return CardFailure(kAccessDenied);
    }
    card->WriteBlock(block, *bytes);
  }
  if (!card->Save(card_path_)) return CardFailure(kCardFileError);
  return 0;
}

int16_t SimReader::a_hex(const char* hex, unsigned char* bytes, int16_t length) {
  if (hex == nullptr || bytes == nullptr || length < 0 || length % 2 != 0 ||
      ::strnlen(hex, static_cast<size_t>(length)) != static_cast<size_t>(length)) {
    return kBadArgument;
  }
  return FromHex(std::string_view(hex, static_cast<size_t>(length)), bytes) ? 0 : kBadArgument;
}

std::optional<MifareCardFile> SimReader::PresentCard() {
  std::optional<MifareCardFile> card = MifareCardFile::Load(card_path_);
  if (!card || !selected_ || card->GetUid() != *selected_) {
    Deselect();
    return std::nullopt;
  }
  return card;
}

int16_t SimReader::PrepareBlockAccess(int block, std::optional<MifareCardFile>& card,
                                      SectorAccess& access) {
  if (!IsBlock(block)) return CardFailure(kBadArgument);
  if (!selected_) return kNoCard;
  if (authenticated_sector_ < 0 || MifareCardFile::SectorOf(block) != authenticated_sector_) {
    return CardFailure(kNotAuthenticated);
  }
  card = PresentCard();
  if (!card) return kNoCard;
  const std::optional<SectorAccess> decoded = card->AccessOf(authenticated_sector_);
  if (!decoded) return CardFailure(kAccessDenied);  // a blocked sector
  access = *decoded;
  return 0;
}

int16_t SimReader::WriteTrailer(MifareCardFile& card, int block, const SectorAccess& access,
                                const MifareCardFile::Block& data) {
  // Access bytes that do not check would block the sector for good.
  if (!DecodeAccessBytes(std::span<const uint8_t, 3>(data.data() + 6, 3))) return kAccessDenied;
  // Refuse the whole write when it would change a field key A may not write.
  const MifareCardFile::Block old = card.ReadBlock(block);
  const TrailerRights rights = TrailerRightsForKeyA(access[3]);
  const auto changes = [&](int first, int count) {
    return !std::equal(old.begin() + first, old.begin() + first + count, data.begin() + first);
  };
  if ((changes(0, 6) && !rights.write_key_a) || (changes(6, 4) && !rights.write_access_bits) ||
      (changes(10, 6) && !rights.write_key_b)) {
    return kAccessDenied;
  }
  card.WriteBlock(block, data);
  return 0;
}

void SimReader::Deselect() {
  selected_.reset();
  authenticated_sector_ = -1;
}

int16_t SimReader::CardFailure(int16_t status) {
  Deselect();
  return status;
}

}  // namespace kq
