// The simulated reader: a contactless reader with one Mifare Classic 1K card
// kept in a card file (.mfd, see MifareCardFile). No file means no card on
// the reader; replacing the file swaps the card.
//
// It behaves as a real reader and card do, as far as the ten calls reach:
// the card is selected with dc_card (the file is read again then, and on
// every later card access, so a card taken away or swapped is noticed);
// authentication compares the key loaded for the sector with the trailer's
// key A; blocks can be read or written only in the sector last authenticated
// and only as the sector's access bits allow for key A; block 0 is
// read-only; a trailer reads back with key A as zeros (key B too unless the
// access bits let key A read it); a trailer write whose access bytes are
// inconsistent is refused, so a sector is never blocked. A card operation
// that fails leaves the card unselected, as a real card goes idle. Every
// write is on disk before dc_write_hex returns, never half-written.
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
#include <mutex>
#include <optional>
#include <string>

#include "reader/MifareCardFile.h"
#include "reader/ReaderLibrary.h"

namespace kq {

class SimReader : public ReaderLibrary {
 public:
  // Statuses other than 0.
  static constexpr int16_t kNotOpen = 1;  // handle is not the open reader's
  static constexpr int16_t kNoCard = 2;   // no card file (or not 1024 bytes), another
                                          // card than the one selected, or none selected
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
  using Key = std::array<uint8_t, 6>;

  // The selected card as the file holds it now; nullopt (and the card
  // deselected) when it is gone or another card lies there.
  std::optional<MifareCardFile> PresentCard();
  // Checks what a block read or write needs; on success `card` holds the card
  // and `access` the sector's decoded access bits.
  int16_t PrepareBlockAccess(int block, std::optional<MifareCardFile>& card, SectorAccess& access);
  int16_t WriteTrailer(MifareCardFile& card, int block, const SectorAccess& access,
                       const MifareCardFile::Block& data);
  // The card stops answering until it is selected again.
  void Deselect();
  // Deselects on failure, as a real card goes idle after a refused command.
  int16_t CardFailure(int16_t status);

  const std::string card_path_;

  std::mutex mutex_;
  int32_t open_handle_ = 0;  // guarded by mutex_; 0 while closed
  int32_t last_handle_ = 0;  // guarded by mutex_
  std::array<std::optional<Key>, MifareCardFile::kSectorCount> keys_;  // guarded by mutex_
  std::optional<MifareCardFile::Uid> selected_;                        // guarded by mutex_
  int authenticated_sector_ = -1;                                      // guarded by mutex_; -1 none
};

}  // namespace kq
