/*
 * Holds a card's 1024 bytes in memory and moves them to and from a card file. Load reads a file
 * only when it can be exactly card-sized and returns its status as a Stamp, which StampOf
 * recomputes so callers can tell whether the file changed. WriteBlockOfCard updates one block in
 * place, checking first that the file still holds the given UID and afterwards that the written
 * file is still the one at the path. Blank builds a new image; ReadBlock, WriteBlock and AccessOf
 * work on the image by block index.
 */
#include "reader/MifareCardFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Files.h"
#include "platform/WholeFileWrite.h"

namespace kq {

namespace {

// Maker's data of a blank card: SAK 08, ATQA 04 00, then our own eight bytes "KQSIMCRD".
constexpr std::array<uint8_t, 11> kMakerData = {0x08, 0x04, 0x00, 'K', 'Q', 'S',
                                                'I',  'M',  'C',  'R', 'D'};

// Written as the trailer of every sector of a blank card.
constexpr MifareCardFile::Block kTransportTrailer = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The error text is optional: a null pointer drops it.
void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

std::string SystemError(const std::string& what, const std::string& path) {
  // Reads errno, so it must run before any other call can change it.
  return what + " " + path + ": " + std::strerror(errno);
}

// Reads up to one byte more than a card holds, to tell a longer file; a
// regular file whose size is known to be a card's is read up to that size.
// Returns the number of bytes read, or -1 on a read error.
int64_t ReadCardBytes(platform::File& file, std::vector<uint8_t>& buffer, bool card_sized_file) {
  // A regular card-sized file gets a 1024-byte buffer; anything else gets 1025, so a read
  // returning 1025 bytes shows a longer source.
  buffer.assign(MifareCardFile::kFileSize + (card_sized_file ? 0 : 1), 0);
  return file.Read(buffer.data(), buffer.size());
}

MifareCardFile::Stamp StampFrom(const platform::FileStatus& status) {
  // Identity plus size and both times, so replacing the file or a write that moves its size or
  // times gives a different stamp.
  return {status.device, status.id, status.size, status.modified_ns, status.changed_ns};
}

bool SameFile(const platform::FileStatus& a, const platform::FileStatus& b) {
  // Identity only: the same file still matches after its content changed.
  return a.device == b.device && a.id == b.id;
}

}  // namespace

MifareCardFile MifareCardFile::Blank(const Uid& uid) {
  MifareCardFile card;
  Block block0{};
  std::copy(uid.begin(), uid.end(), block0.begin());
  // Byte 4 is the XOR of the UID bytes: UID 01 02 03 04 gives 04.
  block0[4] = uid[0] ^ uid[1] ^ uid[2] ^ uid[3];
  std::copy(kMakerData.begin(), kMakerData.end(), block0.begin() + 5);
  card.WriteBlock(0, block0);
  for (int sector = 0; sector < kSectorCount; ++sector) {
    // Only trailers are set; the other data blocks stay zero.
    card.WriteBlock(TrailerOf(sector), kTransportTrailer);
  }
  return card;
}

std::optional<MifareCardFile> MifareCardFile::Load(const std::string& path, std::string* error,
                                                   Stamp* stamp) {
  platform::File file = platform::File::Open(path, platform::OpenMode::kRead);
  if (!file.is_open()) {
    SetError(error, SystemError("cannot open", path));
    return std::nullopt;
  }
  platform::FileStatus status;
  if (!file.Status(&status)) {
    SetError(error, SystemError("cannot read", path));
    return std::nullopt;
  }
  std::vector<uint8_t> buffer;
  // A regular file of another size is no card and need not be read.
  const int64_t total = status.regular && status.size != static_cast<int64_t>(kFileSize)
                            ? status.size
                            : ReadCardBytes(file, buffer, status.regular);
  if (total < 0) {
    SetError(error, SystemError("cannot read", path));
    return std::nullopt;
  }
  file.Close();
  // Rejects a regular file of the wrong size as well as a short or long read from any file.
  if (static_cast<size_t>(total) != kFileSize) {
    SetError(error, path + ": not a Mifare Classic 1K card file (must be exactly 1024 bytes)");
    return std::nullopt;
  }
  MifareCardFile card;
  std::copy_n(buffer.begin(), kFileSize, card.bytes_.begin());
  // The stamp comes from the status taken before reading, so a change after this point makes
  // StampOf differ.
  if (stamp != nullptr) *stamp = StampFrom(status);
  return card;
}

std::optional<MifareCardFile::Stamp> MifareCardFile::StampOf(const std::string& path) {
  platform::FileStatus status;
  if (!platform::StatusOf(path, &status)) return std::nullopt;
  return StampFrom(status);
}

bool MifareCardFile::Save(const std::string& path, bool overwrite, std::string* error) const {
  return platform::WriteWholeFile(path, bytes_.data(), bytes_.size(), overwrite, error);
}

void MifareCardFile::RemoveLeftovers(const std::string& path) {
  platform::RemoveTemporaryLeftovers(path);
}

MifareCardFile::BlockWrite MifareCardFile::WriteBlockOfCard(const std::string& path, const Uid& uid,
                                                            int block, const Block& data,
                                                            std::string* error) {
  // Opening without creating: a card that has left the field is never re-created.
  platform::File file = platform::File::Open(path, platform::OpenMode::kReadWrite);
  if (!file.is_open()) {
    SetError(error, SystemError("cannot open", path));
    // Only a missing file means the card left; other open failures count as write errors.
    return errno == ENOENT ? BlockWrite::kCardGone : BlockWrite::kFailed;
  }
  std::vector<uint8_t> buffer;
  // The whole file is read to confirm it still holds the selected card before anything is written.
  const int64_t total = ReadCardBytes(file, buffer, false);
  if (total < 0) {
    SetError(error, SystemError("cannot read", path));
    return BlockWrite::kFailed;
  }
  if (static_cast<size_t>(total) != kFileSize ||
      !std::equal(uid.begin(), uid.end(), buffer.begin())) {
    SetError(error, path + ": another card lies there");
    return BlockWrite::kCardGone;
  }
  const int64_t offset = static_cast<int64_t>(block) * static_cast<int64_t>(kBlockSize);
  // The block goes in place at its offset (block 5 at byte 80) and is synced before success is
  // reported.
  if (!file.WriteAt(offset, data.data(), data.size()) || !file.SyncData()) {
    SetError(error, SystemError("cannot write", path));
    return BlockWrite::kFailed;
  }
  // A file removed or replaced meanwhile took the write with it: that card
  // left the field before the write was done.
  platform::FileStatus opened;
  platform::FileStatus current;
  const bool still_there =
      file.Status(&opened) && platform::StatusOf(path, &current) && SameFile(opened, current);
  file.Close();
  if (!still_there) {
    SetError(error, path + ": the card left during the write");
    return BlockWrite::kCardGone;
  }
  return BlockWrite::kWritten;
}

MifareCardFile::Block MifareCardFile::ReadBlock(int block) const {
  Block data;
  // Does not check `block`; block 3 copies bytes 48 to 63.
  std::copy_n(bytes_.begin() + block * kBlockSize, kBlockSize, data.begin());
  return data;
}

void MifareCardFile::WriteBlock(int block, const Block& data) {
  std::copy(data.begin(), data.end(), bytes_.begin() + block * kBlockSize);
}

MifareCardFile::Uid MifareCardFile::GetUid() const {
  return {bytes_[0], bytes_[1], bytes_[2], bytes_[3]};
}

std::optional<SectorAccess> MifareCardFile::AccessOf(int sector) const {
  // Access bytes are trailer bytes 6 to 8: sector 1's trailer is block 7, so bytes 118 to 120.
  const size_t offset = static_cast<size_t>(TrailerOf(sector)) * kBlockSize + 6;
  return DecodeAccessBytes(std::span<const uint8_t, 3>(bytes_.data() + offset, 3));
}

}  // namespace kq
