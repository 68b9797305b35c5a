#include "reader/PcscCommands.h"

#include <cstring>

#include "reader/HexText.h"

namespace kq::pcsc {

namespace {

constexpr uint8_t kClass = 0xFF;
constexpr uint8_t kKeySlot = 0x00;
constexpr uint8_t kKeyTypeA = 0x60;
constexpr size_t kBlockBytes = 16;
constexpr size_t kMinUidBytes = 4;

// The block number as the one byte the commands carry.
std::optional<uint8_t> BlockByte(int block) {
  if (block < 0 || block > 0xFF) return std::nullopt;
  return static_cast<uint8_t>(block);
}

// N bytes spelled by exactly 2 * N hexadecimal digits, then the end of `text`.
template <size_t N>
std::optional<std::array<uint8_t, N>> ParseHexOf(const char* text) {
  constexpr size_t kDigits = 2 * N;
  if (text == nullptr || ::strnlen(text, kDigits + 1) != kDigits) return std::nullopt;
  std::array<uint8_t, N> bytes{};
  if (!FromHex(std::string_view(text, kDigits), bytes.data())) return std::nullopt;
  return bytes;
}

// "1st", "2nd", "3rd", "4th", ..., "11th", ..., "21st", ...
std::string Ordinal(size_t n) {
  const size_t last_two = n % 100;
  const size_t last = n % 10;
  const char* suffix = "th";
  if (last_two < 11 || last_two > 13) {
    if (last == 1) suffix = "st";
    if (last == 2) suffix = "nd";
    if (last == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

}  // namespace

Bytes GetUid() { return {kClass, 0xCA, 0x00, 0x00, 0x00}; }

Bytes LoadKey(const Key& key) {
  Bytes command = {kClass, 0x82, 0x00, kKeySlot, static_cast<uint8_t>(key.size())};
  command.insert(command.end(), key.begin(), key.end());
  return command;
}

std::optional<Bytes> GeneralAuthenticate(int block) {
  const std::optional<uint8_t> number = BlockByte(block);
  if (!number) return std::nullopt;
  return Bytes{kClass, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, *number, kKeyTypeA, kKeySlot};
}

std::optional<Bytes> LegacyAuthenticate(int block) {
  const std::optional<uint8_t> number = BlockByte(block);
  if (!number) return std::nullopt;
  return Bytes{kClass, 0x88, 0x00, *number, kKeyTypeA, kKeySlot};
}

std::optional<Bytes> ReadBinary(int block) {
  const std::optional<uint8_t> number = BlockByte(block);
  if (!number) return std::nullopt;
  return Bytes{kClass, 0xB0, 0x00, *number, static_cast<uint8_t>(kBlockBytes)};
}

std::optional<Bytes> UpdateBinary(int block, const BlockData& data) {
  const std::optional<uint8_t> number = BlockByte(block);
  if (!number) return std::nullopt;
  Bytes command = {kClass, 0xD6, 0x00, *number, static_cast<uint8_t>(data.size())};
  command.insert(command.end(), data.begin(), data.end());
  return command;
}

Bytes Buzzer() { return {kClass, 0x00, 0x40, 0x00, 0x04, 0x01, 0x01, 0x01, 0x01}; }

std::optional<int> FirstBlockOfSector(int sector) {
  if (sector < 0 || sector >= kSectorCount) return std::nullopt;
  return sector * 4;
}

std::optional<Key> ParseKey(const char* text) { return ParseHexOf<6>(text); }

std::optional<BlockData> ParseBlock(const char* text) { return ParseHexOf<kBlockBytes>(text); }

int16_t StatusOf(Step step, std::span<const uint8_t> response) {
  if (response.size() < 2) return kReaderError;
  const uint8_t sw1 = response[response.size() - 2];
  const uint8_t sw2 = response[response.size() - 1];
  const size_t data_size = response.size() - 2;
  const bool ok = sw1 == 0x90 && sw2 == 0x00;
  switch (step) {
    case Step::kUid:
      return ok && data_size >= kMinUidBytes ? 0 : kReaderError;
    case Step::kLoadKey:
    case Step::kAuthenticate:
      return ok ? 0 : kAuthenticationFailed;
    case Step::kRead:
      return ok && data_size == kBlockBytes ? 0 : kReadRefused;
    case Step::kWrite:
      return ok ? 0 : kWriteRefused;
    case Step::kBuzzer:
      return sw1 == 0x90 ? 0 : kReaderError;
  }
  return kReaderError;
}

std::span<const uint8_t> DataOf(std::span<const uint8_t> response) {
  if (response.size() < 2) return {};
  return response.first(response.size() - 2);
}

bool IsUnsupported(std::span<const uint8_t> response) {
  if (response.size() < 2) return false;
  const uint8_t sw1 = response[response.size() - 2];
  const uint8_t sw2 = response[response.size() - 1];
  return (sw1 == 0x6A && sw2 == 0x81) || (sw1 == 0x6D && sw2 == 0x00);
}

int16_t StatusForPcscError(LONG rv) {
  switch (rv) {
    case SCARD_E_NO_SMARTCARD:
      return kNoCard;
    case SCARD_W_REMOVED_CARD:
    case SCARD_W_RESET_CARD:
    case SCARD_W_UNPOWERED_CARD:
    case SCARD_W_UNRESPONSIVE_CARD:
    case SCARD_E_NOT_TRANSACTED:
      return kCardRemoved;
    case SCARD_E_NO_SERVICE:
    case SCARD_E_SERVICE_STOPPED:
    case SCARD_E_INVALID_HANDLE:
      return kServiceGone;
    case SCARD_E_READER_UNAVAILABLE:
    case SCARD_E_UNKNOWN_READER:
    case SCARD_E_NO_READERS_AVAILABLE:
      return kReaderUnavailable;
    default:
      return kReaderError;
  }
}

uint32_t SerialOfUid(std::span<const uint8_t> uid) {
  uint32_t serial = 0;
  for (size_t i = 0; i < uid.size() && i < 4; ++i)
    serial |= static_cast<uint32_t>(uid[i]) << (8 * i);
  return serial;
}

std::optional<size_t> ReaderIndexForPort(int16_t port) {
  if (port >= 0 && port <= 99) return static_cast<size_t>(port);
  if (port == 100) return 0;
  if (port >= 1001 && port <= 1099) return static_cast<size_t>(port - 1001);
  return std::nullopt;
}

std::optional<size_t> ChooseReader(const std::vector<std::string>& readers, int16_t port,
                                   const std::string& name_filter) {
  if (!name_filter.empty()) {
    for (size_t i = 0; i < readers.size(); ++i) {
      if (readers[i].find(name_filter) != std::string::npos) return i;
    }
    return std::nullopt;
  }
  const std::optional<size_t> index = ReaderIndexForPort(port);
  if (!index || *index >= readers.size()) return std::nullopt;
  return index;
}

std::vector<std::string> ParseReaderList(std::string_view multi_string) {
  std::vector<std::string> readers;
  while (!multi_string.empty()) {
    const size_t end = multi_string.find('\0');
    const std::string_view name = multi_string.substr(0, end);
    if (name.empty()) break;
    readers.emplace_back(name);
    if (end == std::string_view::npos) break;
    multi_string.remove_prefix(end + 1);
  }
  return readers;
}

std::string NoReaderMessage(int16_t port, const std::string& name_filter,
                            const std::vector<std::string>& readers) {
  std::string line = "pcsc: no reader ";
  if (!name_filter.empty()) {
    line += "whose name contains \"" + name_filter + "\"";
  } else {
    line += "for port " + std::to_string(port);
    const std::optional<size_t> index = ReaderIndexForPort(port);
    line += index ? " (" + Ordinal(*index + 1) + " in list)" : " (not a reader port)";
  }
  line += "; readers seen: ";
  if (readers.empty()) line += "none";
  for (size_t i = 0; i < readers.size(); ++i) {
    if (i > 0) line += ", ";
    line += "\"" + readers[i] + "\"";
  }
  return line;
}

}  // namespace kq::pcsc
