/*
 * Turns each vpcd message into an Answer for one card file. One-byte messages are control codes,
 * and longer ones are reader-class APDUs dispatched by instruction. Card operations go through the
 * MifareCard model in card_, and CardResult maps their results to data plus 90 00, a 63 00
 * refusal, or a card-gone answer telling the caller to close the connection. Authentication takes
 * keys from the two volatile slots in key_slots_, which load-key commands fill and power off or
 * reset clear. EnsureSelected activates an idle card before UID and authenticate commands, so
 * those work right after power-on.
 */
#include "vpcd/VpcdCard.h"

#include <algorithm>
#include <utility>

namespace kq {

namespace {

constexpr uint8_t kPowerOff = 0;
constexpr uint8_t kPowerOn = 1;
constexpr uint8_t kReset = 2;
constexpr uint8_t kGetAtr = 4;

constexpr uint8_t kReaderClass = 0xFF;
constexpr uint8_t kKeyA = 0x60;

// Answer's fields are card_gone, reply and bytes, in that order, so this sends `bytes` and keeps
// the connection open.
VpcdCard::Answer Reply(std::vector<uint8_t> bytes) { return {false, true, std::move(bytes)}; }

VpcdCard::Answer Status(uint8_t sw1, uint8_t sw2) { return Reply({sw1, sw2}); }

VpcdCard::Answer Refused() { return Status(0x63, 0x00); }
VpcdCard::Answer WrongLength() { return Status(0x67, 0x00); }
VpcdCard::Answer NotSupported() { return Status(0x6A, 0x81); }

}  // namespace

VpcdCard::VpcdCard(std::string card_path) : card_(std::move(card_path)) {}

bool VpcdCard::CardPresent() const {
  // The file is loaded on every check, so removing or replacing it takes effect at the next
  // message that asks.
  const std::optional<MifareCardFile> card = MifareCardFile::Load(card_.card_path());
  // A card swapped for another while selected has left the field.
  return card && (!card_.selected_uid() || card->GetUid() == *card_.selected_uid());
}

VpcdCard::Answer VpcdCard::Handle(std::span<const uint8_t> message) {
  // A command APDU needs at least CLA INS P1 P2, so a message of two or three bytes is malformed.
  if (message.size() == 1) return Control(message[0]);
  if (message.size() < 4) return WrongLength();
  return Command(message);
}

VpcdCard::Answer VpcdCard::Control(uint8_t code) {
  switch (code) {
    case kPowerOff:
      card_.Halt();
      key_slots_ = {};
      return {};
    case kPowerOn:
    case kReset:
      card_.Halt();
      if (code == kReset) key_slots_ = {};
      // Halting first forces a fresh selection. Power on keeps loaded keys, but reset drops them.
      // If no card can be selected, the answer is card-gone with no reply.
      return EnsureSelected() ? Answer{} : Answer{true, false, {}};
    case kGetAtr:
      // With no card, the connection is ended instead of answered; vpcd reports that as a card
      // removed.
      if (!CardPresent()) return {true, false, {}};
      return Reply({kAtr.begin(), kAtr.end()});
    default:
      return {};
  }
}

VpcdCard::Answer VpcdCard::Command(std::span<const uint8_t> apdu) {
  if (apdu[0] != kReaderClass) return Status(0x6E, 0x00);
  const uint8_t ins = apdu[1];
  const uint8_t p1 = apdu[2];
  const uint8_t p2 = apdu[3];
  // Case 3 commands: Lc, then exactly Lc bytes of data.
  const auto data = [&](size_t length) -> std::optional<std::span<const uint8_t>> {
    // Both the total size and Lc must match. For a key, length 6, the APDU must be 11 bytes with
    // apdu[4] equal to 6.
    if (apdu.size() != 5 + length || apdu[4] != length) return std::nullopt;
    return apdu.subspan(5, length);
  };

  switch (ins) {
    case 0xCA: {  // get data: the UID
      if (p1 != 0x00 || p2 != 0x00) return NotSupported();
      if (!CardPresent() || !EnsureSelected()) return {true, false, {}};
      const MifareCardFile::Uid uid = *card_.selected_uid();
      std::vector<uint8_t> bytes(uid.begin(), uid.end());
      bytes.insert(bytes.end(), {0x90, 0x00});
      return Reply(std::move(bytes));
    }
    case 0x82: {  // load key into a volatile slot
      const auto key = data(6);
      if (!key) return WrongLength();
      if (p1 != 0x00 || p2 >= key_slots_.size()) return Refused();
      MifareCard::Key bytes;
      std::copy(key->begin(), key->end(), bytes.begin());
      // p2 must be 0 or 1, the size of key_slots_. Loading into an occupied slot replaces its key.
      key_slots_[p2] = bytes;
      return Status(0x90, 0x00);
    }
    case 0x86: {  // general authenticate
      const auto block = data(5);
      if (!block) return WrongLength();
      // The data is 01 00 <block> <key type> <slot>. Key type and slot are checked in
      // Authenticate.
      if (p1 != 0x00 || p2 != 0x00 || (*block)[0] != 0x01 || (*block)[1] != 0x00) {
        return Refused();
      }
      return Authenticate((*block)[2], (*block)[3], (*block)[4]);
    }
    case 0x88:  // the older authenticate: P2 block, then key type and slot
      if (apdu.size() != 6 || p1 != 0x00) return WrongLength();
      return Authenticate(p2, apdu[4], apdu[5]);
    case 0xB0: {  // read binary: one block
      if (apdu.size() != 5 || apdu[4] != MifareCardFile::kBlockSize) return WrongLength();
      if (p1 != 0x00) return Refused();
      // The selection state is taken before the read, so CardResult can tell a card that left
      // during it from one that was idle.
      const bool was_selected = card_.selected_uid().has_value();
      MifareCardFile::Block block{};
      const MifareCard::Result result = card_.Read(p2, &block);
      return CardResult(result, was_selected, {block.begin(), block.end()});
    }
    case 0xD6: {  // update binary: one block
      const auto bytes = data(MifareCardFile::kBlockSize);
      if (!bytes) return WrongLength();
      if (p1 != 0x00) return Refused();
      MifareCardFile::Block block;
      std::copy(bytes->begin(), bytes->end(), block.begin());
      const bool was_selected = card_.selected_uid().has_value();
      return CardResult(card_.Write(p2, block), was_selected);
    }
    case 0x00:  // LED and buzzer control: the buzzer sounds
      if (p1 != 0x40) return NotSupported();
      return Status(0x90, 0x00);
    default:
      return NotSupported();
  }
}

VpcdCard::Answer VpcdCard::Authenticate(int block, uint8_t key_type, uint8_t slot) {
  if (key_type != kKeyA || slot >= key_slots_.size()) return Refused();
  if (!EnsureSelected()) return {true, false, {}};
  // The sector is the block divided by kBlocksPerSector; with 4 per sector, block 9 gives sector
  // 2. was_selected is true because EnsureSelected just succeeded, so kNoCard means the card left.
  return CardResult(card_.Authenticate(block / MifareCardFile::kBlocksPerSector, key_slots_[slot]),
                    true);
}

VpcdCard::Answer VpcdCard::CardResult(MifareCard::Result result, bool was_selected,
                                      std::vector<uint8_t> data) const {
  if (result == MifareCard::Result::kOk) {
    data.insert(data.end(), {0x90, 0x00});
    return Reply(std::move(data));
  }
  // A selected card that is no longer there has left the field; an idle one
  // just does not answer.
  if (result == MifareCard::Result::kNoCard && was_selected) return {true, false, {}};
  return Refused();
}

bool VpcdCard::EnsureSelected() {
  if (card_.selected_uid()) return true;
  return card_.Select(nullptr) == MifareCard::Result::kOk;
}

}  // namespace kq
