// A Mifare Classic 1K card behind a contactless PC/SC reader, as the virtual
// reader of vsmartcard-vpcd sees it: the answers to the messages of one vpcd
// connection. The card is the shared card model (MifareCard) on a card file;
// no file means no card in the field.
//
// Messages (the length prefix already removed):
// - one byte, a control code: 0 power off, 1 power on, 2 reset (no answer),
//   4 the ATR (answered with the ATR of a Mifare 1K behind a contactless
//   reader);
// - anything longer, a command APDU, answered with data and SW1 SW2. The
//   reader's storage-card commands are served: FF CA 00 00 (UID), FF 82 00
//   <slot> 06 <key> (load key into slot 0 or 1), FF 86 00 00 05 01 00 <block>
//   60 <slot> (general authenticate, key A), FF 88 00 <block> 60 <slot>
//   (older authenticate), FF B0 00 <block> 10 (read), FF D6 00 <block> 10
//   <16 bytes> (write), and FF 00 40 ... (LED and buzzer, always 90 00). A
//   refused command is answered 63 00, a malformed one 67 00, an unknown
//   instruction 6A 81, another class 6E 00.
//
// When the card is not in the field (the file is gone, or was swapped while
// selected), the answer is CardGone: the connection should be closed, as
// the reader reports a card that left.
//
// Not synchronised: one instance per connection's thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reader/MifareCard.h"

namespace kq {

class VpcdCard {
 public:
  // The ATR a contactless reader reports for a Mifare Classic 1K card.
  static constexpr std::array<uint8_t, 20> kAtr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C,
                                                   0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0x00,
                                                   0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};

  struct Answer {
    bool card_gone = false;      // close the connection: no card in the field
    bool reply = false;          // send `bytes` (with its length prefix)
    std::vector<uint8_t> bytes;  // the answer when `reply`
  };

  // `card_path`: the card file lying on this reader. Touches no file.
  explicit VpcdCard(std::string card_path);

  // The answer to one message.
  Answer Handle(std::span<const uint8_t> message);

  // Whether a card lies in the field: the card file holds a card, and the
  // selected one if a card is selected.
  bool CardPresent() const;

 private:
  Answer Control(uint8_t code);
  Answer Command(std::span<const uint8_t> apdu);
  Answer Authenticate(int block, uint8_t key_type, uint8_t slot);
  // The answer to a card operation's result; `was_selected` tells a card that
  // left the field from one that had gone idle.
  Answer CardResult(MifareCard::Result result, bool was_selected,
                    std::vector<uint8_t> data = {}) const;
  // Activates the card when it is idle; false when none is in the field.
  bool EnsureSelected();

  MifareCard card_;
  std::array<std::optional<MifareCard::Key>, 2> key_slots_;
};

}  // namespace kq
