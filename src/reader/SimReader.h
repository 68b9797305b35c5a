// The simulated reader: a contactless reader with one Mifare Classic 1K card
// kept in a card file (.mfd, see MifareCardFile). No file means no card on
// the reader; replacing the file swaps the card.
//
// The card itself is the shared card model (MifareCard): a card taken away
// or swapped is noticed, keys, access bits and the read-only block 0 are
// enforced, and a write reaches only the card that was selected. The reader
// keeps one key per sector (dc_load_key_hex) and hands it to the card on
// dc_authentication. Leftovers of an interrupted write beside the card file
// are removed when the reader opens.
//
// Modes: dc_load_key_hex and dc_authentication take mode 0 (key A) only;
// dc_card takes mode 0 or 1. Sectors are 0..15, blocks 0..63. dc_init opens
// any port number that is not negative and returns a positive handle;
// every other call needs the handle of the open reader (a_hex needs none).
// dc_card's serial number is the UID read as a little-endian number.
//
// Thread-safe: all state is guarded by one mutex.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/Mutex.h"
#include "reader/MifareCard.h"
#include "reader/ReaderLibrary.h"

namespace kq {

class SimReader : public ReaderLibrary {
 public:
  // Statuses other than 0.
  static constexpr int16_t kNotOpen = 1;  // handle is not the open reader's
  static constexpr int16_t kNoCard = 2;   // no card file (or not 1024 bytes), another
                                          // card than the one selected, none selected, or
                                          // the card left while it was being written
  static constexpr int16_t kAuthenticationFailed = 3;  // no key loaded, or not key A
  static constexpr int16_t kNotAuthenticated = 4;      // block outside the authenticated sector
  static constexpr int16_t kAccessDenied = 5;          // forbidden by the access bits, block 0, a
                                                       // sector with inconsistent access bits, or a
                                                       // trailer write that would block the sector
  static constexpr int16_t kBadArgument = 6;    // mode, sector or block out of range, bad hex
  static constexpr int16_t kCardFileError = 7;  // the card file could not be written

  // `card_path`: the card file lying on the reader. Touches no file.
  explicit SimReader(std::string card_path);

  int32_t dc_init(int16_t port, int32_t baud) override;
  int16_t dc_exit(int32_t handle) override;
  int16_t dc_reset(int32_t handle, uint16_t msec) override;
  int16_t dc_beep(int32_t handle, uint16_t msec) override;
  int16_t dc_load_key_hex(int32_t handle, uint8_t mode, int sector, const char* key) override;
  int16_t dc_card(int32_t handle, uint8_t mode, uint32_t* serial) override;
  int16_t dc_authentication(int32_t handle, uint8_t mode, int sector) override;
  int16_t dc_read_hex(int32_t handle, int block, char* data) override;
  int16_t dc_write_hex(int32_t handle, int block, const char* data) override;
  int16_t a_hex(const char* hex, unsigned char* bytes, int16_t length) override;

  const std::string& card_path() const { return card_path_; }

 private:
  bool IsOpen(int32_t handle) const REQUIRES(mutex_) {
    return open_handle_ != 0 && handle == open_handle_;
  }

  const std::string card_path_;
  Mutex mutex_;
  MifareCard card_ GUARDED_BY(mutex_);
  int32_t open_handle_ GUARDED_BY(mutex_) = 0;  // 0 while closed
  int32_t last_handle_ GUARDED_BY(mutex_) = 0;
  std::array<std::optional<MifareCard::Key>, MifareCardFile::kSectorCount> keys_ GUARDED_BY(mutex_);
};

}  // namespace kq
