#include "reader/SimReader.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "reader/HexText.h"

namespace kq {

namespace {

constexpr size_t kKeyHexLength = 12;
constexpr size_t kBlockHexLength = 32;

bool IsSector(int sector) { return sector >= 0 && sector < MifareCardFile::kSectorCount; }

// The 32 hexadecimal characters of a block, or nullopt.
std::optional<MifareCardFile::Block> ParseBlock(const char* data) {
  if (data == nullptr || ::strnlen(data, kBlockHexLength + 1) != kBlockHexLength) {
    return std::nullopt;
  }
  MifareCardFile::Block block;
  if (!FromHex(std::string_view(data, kBlockHexLength), block.data())) return std::nullopt;
  return block;
}

int16_t StatusOf(MifareCard::Result result) {
  switch (result) {
    case MifareCard::Result::kOk:
      return 0;
    case MifareCard::Result::kNoCard:
      return SimReader::kNoCard;
    case MifareCard::Result::kAuthenticationFailed:
      return SimReader::kAuthenticationFailed;
    case MifareCard::Result::kNotAuthenticated:
      return SimReader::kNotAuthenticated;
    case MifareCard::Result::kAccessDenied:
      return SimReader::kAccessDenied;
    case MifareCard::Result::kBadArgument:
      return SimReader::kBadArgument;
    case MifareCard::Result::kCardFileError:
      return SimReader::kCardFileError;
  }
  return SimReader::kCardFileError;
}

}  // namespace

SimReader::SimReader(std::string card_path) : card_path_(card_path), card_(std::move(card_path)) {}

int32_t SimReader::dc_init(int16_t port, int32_t /*baud*/) {
  MutexLock lock(&mutex_);
  if (port < 0) return -1;
  open_handle_ = ++last_handle_;
  card_.Halt();
  card_.RemoveLeftovers();
  return open_handle_;
}

int16_t SimReader::dc_exit(int32_t handle) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return kNotOpen;
  open_handle_ = 0;
  keys_ = {};
  card_.Halt();
  return 0;
}

int16_t SimReader::dc_reset(int32_t handle, uint16_t /*msec*/) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return kNotOpen;
  card_.Halt();  // the radio field goes off: the card forgets its state
  return 0;
}

int16_t SimReader::dc_beep(int32_t handle, uint16_t /*msec*/) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return kNotOpen;
  return 0;
}

int16_t SimReader::dc_load_key_hex(int32_t handle, uint8_t mode, int sector, const char* key) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return kNotOpen;
  if (mode != 0 || !IsSector(sector) || key == nullptr ||
      ::strnlen(key, kKeyHexLength + 1) != kKeyHexLength) {
    return kBadArgument;
  }
  MifareCard::Key bytes;
  if (!FromHex(std::string_view(key, kKeyHexLength), bytes.data())) return kBadArgument;
  keys_[sector] = bytes;
  return 0;
}

int16_t SimReader::dc_card(int32_t handle, uint8_t mode, uint32_t* serial) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return kNotOpen;
  card_.Halt();
  if (mode > 1) return kBadArgument;
  MifareCardFile::Uid uid{};
  if (const MifareCard::Result result = card_.Select(&uid); result != MifareCard::Result::kOk) {
    return StatusOf(result);
  }
  if (serial != nullptr) {
    *serial = static_cast<uint32_t>(uid[0]) | static_cast<uint32_t>(uid[1]) << 8 |
              static_cast<uint32_t>(uid[2]) << 16 | static_cast<uint32_t>(uid[3]) << 24;
  }
  return 0;
}

int16_t SimReader::dc_authentication(int32_t handle, uint8_t mode, int sector) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return kNotOpen;
  if (mode != 0) return kBadArgument;
  const std::optional<MifareCard::Key> key = IsSector(sector) ? keys_[sector] : std::nullopt;
  return StatusOf(card_.Authenticate(sector, key));
}

int16_t SimReader::dc_read_hex(int32_t handle, int block, char* data) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return kNotOpen;
  if (data == nullptr) return kBadArgument;
  MifareCardFile::Block bytes{};
  if (const MifareCard::Result result = card_.Read(block, &bytes);
      result != MifareCard::Result::kOk) {
    return StatusOf(result);
  }
  const std::string hex = ToHex(bytes);
  std::memcpy(data, hex.c_str(), hex.size() + 1);
  return 0;
}

int16_t SimReader::dc_write_hex(int32_t handle, int block, const char* data) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return kNotOpen;
  const std::optional<MifareCardFile::Block> bytes = ParseBlock(data);
  if (!bytes) return kBadArgument;
  return StatusOf(card_.Write(block, *bytes));
}

int16_t SimReader::a_hex(const char* hex, unsigned char* bytes, int16_t length) {
  return HexCallToBytes(hex, bytes, length) ? 0 : kBadArgument;
}

}  // namespace kq
