// Access conditions of a Mifare Classic sector, as the card keeps them in
// bytes 6 to 8 of the sector trailer, and what they allow after an
// authentication with key A.
//
// Each of the four blocks of a sector (three data blocks, then the trailer)
// has three access bits C1 C2 C3, here held as the value C1 << 2 | C2 << 1 | C3
// (so "001", the trailer's transport setting, is 1). The trailer stores every
// bit twice, once inverted: byte 6 holds ~C2 (high nibble) and ~C1, byte 7
// C1 and ~C3, byte 8 C3 and C2, bit n of a nibble belonging to block n.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kq {

// C1C2C3 of blocks 0, 1, 2 and of the trailer (index 3).
using SectorAccess = std::array<uint8_t, 4>;

// Decodes trailer bytes 6..8. Returns nullopt when an inverted copy does not
// match its bit: a card treats such a sector as blocked.
std::optional<SectorAccess> DecodeAccessBytes(std::span<const uint8_t, 3> bytes);

// The three trailer bytes that spell `access` (always consistent).
std::array<uint8_t, 3> EncodeAccessBytes(const SectorAccess& access);

// "C1C2C3" as three digits, e.g. "001".
std::string AccessBitsText(uint8_t conditions);

// What key A may do with a data block under `conditions`.
struct DataBlockRights {
  bool read = false;
  bool write = false;
};
DataBlockRights DataBlockRightsForKeyA(uint8_t conditions);

// What key A may do with the fields of a sector trailer under `conditions`.
// Key A itself is never readable.
struct TrailerRights {
  bool write_key_a = false;
  bool read_access_bits = false;   // bytes 6..9 (access bits and user byte)
  bool write_access_bits = false;  // bytes 6..9
  bool read_key_b = false;
  bool write_key_b = false;
};
TrailerRights TrailerRightsForKeyA(uint8_t conditions);

}  // namespace kq
