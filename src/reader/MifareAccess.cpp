/*
 * Converts a sector trailer's access bytes to per-block C1C2C3 values and back, and maps a value
 * to key A's rights. DecodeAccessBytes splits the bytes into the nibbles C1, C2, C3 and their
 * stored inverses and spreads bit n of each over block n; EncodeAccessBytes gathers them back with
 * Nibble and writes the inverses itself, so its output always decodes.
 */
#include "reader/MifareAccess.h"

namespace kq {

namespace {

// Bit `block` of each of the three nibbles C1, C2, C3.
uint8_t Nibble(const SectorAccess& access, int shift) {
  uint8_t nibble = 0;
  for (int block = 0; block < 4; ++block) {
    // Shift 2 picks C1, 1 picks C2, 0 picks C3; access {0,0,0,1} with shift 0 gives 0b1000.
    nibble |= static_cast<uint8_t>(((access[block] >> shift) & 1) << block);
  }
  return nibble;
}

}  // namespace

std::optional<SectorAccess> DecodeAccessBytes(std::span<const uint8_t, 3> bytes) {
  const uint8_t c1 = bytes[1] >> 4;
  const uint8_t c2 = bytes[2] & 0x0F;
  const uint8_t c3 = bytes[2] >> 4;
  const uint8_t inverted_c1 = bytes[0] & 0x0F;
  const uint8_t inverted_c2 = bytes[0] >> 4;
  const uint8_t inverted_c3 = bytes[1] & 0x0F;
  // Each nibble XOR its inverse must be 0x0F; one bad bit rejects the whole sector.
  if ((c1 ^ inverted_c1) != 0x0F || (c2 ^ inverted_c2) != 0x0F || (c3 ^ inverted_c3) != 0x0F) {
    return std::nullopt;
  }
  SectorAccess access{};
  for (int block = 0; block < 4; ++block) {
    // With c1 = 0, c2 = 0 and c3 = 0b1000, blocks 0 to 2 get 0 and the trailer gets 1.
    access[block] = static_cast<uint8_t>(((c1 >> block) & 1) << 2 | ((c2 >> block) & 1) << 1 |
                                         ((c3 >> block) & 1));
  }
  return access;
}

std::array<uint8_t, 3> EncodeAccessBytes(const SectorAccess& access) {
  const uint8_t c1 = Nibble(access, 2);
  const uint8_t c2 = Nibble(access, 1);
  const uint8_t c3 = Nibble(access, 0);
  return {static_cast<uint8_t>((~c2 & 0x0F) << 4 | (~c1 & 0x0F)),
          static_cast<uint8_t>(c1 << 4 | (~c3 & 0x0F)), static_cast<uint8_t>(c3 << 4 | c2)};
}

std::string AccessBitsText(uint8_t conditions) {
  // C1 comes first: 1 gives "001", 6 gives "110".
  return {static_cast<char>('0' + ((conditions >> 2) & 1)),
          static_cast<char>('0' + ((conditions >> 1) & 1)),
          static_cast<char>('0' + (conditions & 1))};
}

DataBlockRights DataBlockRightsForKeyA(uint8_t conditions) {
  // Only the low three bits count.
  switch (conditions & 7) {
    case 0b000:
      return {.read = true, .write = true};
    case 0b010:
    case 0b100:
    case 0b110:
    case 0b001:
      return {.read = true, .write = false};
    default:  // 011, 101: key B only; 111: never
      return {};
  }
}

TrailerRights TrailerRightsForKeyA(uint8_t conditions) {
  // Key A may always read the access bits; everything else depends on the
  // setting (where the data sheet names key B, key A gets nothing).
  TrailerRights rights;
  rights.read_access_bits = true;
  switch (conditions & 7) {
    case 0b000:
      rights.write_key_a = rights.read_key_b = rights.write_key_b = true;
      break;
    case 0b010:
      rights.read_key_b = true;
      break;
    case 0b001:
      rights.write_key_a = rights.write_access_bits = true;
      rights.read_key_b = rights.write_key_b = true;
      break;
    default:  // 100, 110, 011, 101, 111
      break;
  }
  return rights;
}

}  // namespace kq
