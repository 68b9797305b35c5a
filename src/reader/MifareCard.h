// A Mifare Classic 1K card in a reader's field, kept in a card file (.mfd,
// see MifareCardFile). The card is in the field while its file exists; a
// file replaced by another card's is another card in the field. Both the
// simulated reader and the virtual PC/SC card (kqvcard) work through this
// model, so the two behave alike.
//
// The card behaves as a real one does: Select reads the file and makes the
// card answer; every later access checks that the file is still the one
// read (see MifareCardFile::Stamp) and reads it again when it is not, so a
// card taken away or swapped is noticed. Authentication compares a key with the
// sector's key A (key B is not modelled). Blocks can be read or written only
// in the sector last authenticated and as its access bits allow for key A;
// block 0 is read-only; a trailer reads back with key A as zeros (key B too
// unless the access bits let key A read it); a trailer write whose access
// bytes are inconsistent is refused, so a sector is never blocked. A refused
// command leaves the card unselected, as a real card goes idle.
//
// Writes change the 16 bytes of the block in the card file itself, on disk
// before Write returns, so the file is never seen half-written and no
// temporary file is left behind. A write reaches only the card that was
// selected: when the file is gone, holds another card, or is removed or
// replaced while the write is in flight, the write fails with kNoCard and
// no file is created or overwritten.
//
// Not synchronised: each user keeps its own instance under its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "reader/MifareCardFile.h"

namespace kq {

class MifareCard {
 public:
  using Key = std::array<uint8_t, 6>;

  enum class Result {
    kOk,
    kNoCard,                // no card file (or not a card), another card, or none selected
    kAuthenticationFailed,  // no key given, or not the sector's key A
    kNotAuthenticated,      // block outside the authenticated sector
    kAccessDenied,          // forbidden by the access bits, block 0, a sector with
                            // inconsistent access bits, or a trailer write that
                            // would block the sector
    kBadArgument,           // sector or block out of range
    kCardFileError,         // the card file could not be written
  };

  // `card_path`: the card file lying in the field. Touches no file.
  explicit MifareCard(std::string card_path);

  // Removes temporary files that an earlier program, stopped during a write,
  // left beside the card file (see MifareCardFile::RemoveLeftovers). Call
  // when the reader opens.
  void RemoveLeftovers() const;

  // Activates the card in the field and stores its UID in `uid` (when not
  // null). kNoCard when there is none.
  Result Select(MifareCardFile::Uid* uid);
  // The card stops answering until it is selected again.
  void Halt();
  // The UID of the selected card; nullopt when none is selected.
  const std::optional<MifareCardFile::Uid>& selected_uid() const { return selected_; }

  // Authenticates `sector` (0..15) with `key_a`; nullopt stands for a key
  // the reader does not hold and fails as a wrong key does.
  Result Authenticate(int sector, const std::optional<Key>& key_a);
  // Reads `block` (0..63) as key A sees it.
  Result Read(int block, MifareCardFile::Block* data);
  // Writes `block` (0..63).
  Result Write(int block, const MifareCardFile::Block& data);

  const std::string& card_path() const { return card_path_; }

 private:
  // The selected card as the file holds it now; null (and the card halted)
  // when it is gone or another card lies there. Points into image_.
  const MifareCardFile* PresentCard();
  // Checks what a block read or write needs; on success `card` holds the
  // card and `access` the sector's decoded access bits.
  Result PrepareBlockAccess(int block, const MifareCardFile*& card, SectorAccess& access);
  Result CheckTrailerWrite(const MifareCardFile& card, int block, const SectorAccess& access,
                           const MifareCardFile::Block& data) const;
  // Writes the block into the file if it still holds the selected card.
  Result WriteToSelectedCard(int block, const MifareCardFile::Block& data);
  // Halts on failure, as a real card goes idle after a refused command.
  Result Failure(Result result);

  const std::string card_path_;
  std::optional<MifareCardFile::Uid> selected_;
  // The card file as last read while the card is selected, and its stamp.
  std::optional<MifareCardFile> image_;
  MifareCardFile::Stamp image_stamp_;
  int authenticated_sector_ = -1;  // -1: none
};

}  // namespace kq
