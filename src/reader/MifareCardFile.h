// A Mifare Classic 1K card image in the usual .mfd layout: 1024 bytes, block
// n at offset 16 * n, the last block of each sector its trailer (key A,
// access bytes 6..8, user byte 9, key B). Used by the card model (MifareCard)
// and by the kqcard tool.
//
// A value type; not synchronised (each user keeps its own copy).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "reader/MifareAccess.h"

namespace kq {

class MifareCardFile {
 public:
  static constexpr size_t kBlockSize = 16;
  static constexpr int kBlockCount = 64;
  static constexpr int kSectorCount = 16;
  static constexpr int kBlocksPerSector = 4;
  static constexpr size_t kFileSize = kBlockSize * kBlockCount;  // 1024

  using Block = std::array<uint8_t, kBlockSize>;
  using Uid = std::array<uint8_t, 4>;

  // A card in factory state: block 0 holds `uid`, its check byte (XOR of the
  // four bytes) and fixed maker's data; every trailer is key A FF x 6, access
  // bytes FF 07 80, user byte 69, key B FF x 6; every data block is zero.
  static MifareCardFile Blank(const Uid& uid);

  // What tells one version of a card file from another without reading it:
  // which file it is, its size and its modification and change times. Any
  // write or replacement changes it, except a write of the same size by
  // another program within the same tick of the file system's clock.
  struct Stamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };

  // Reads the file at `path`. Returns nullopt, with a one-line reason in
  // `*error` when given, when the file cannot be read or is not exactly
  // 1024 bytes long. On success `*stamp` (when given) is the stamp of the
  // file that was read.
  static std::optional<MifareCardFile> Load(const std::string& path, std::string* error = nullptr,
                                            Stamp* stamp = nullptr);

  // The stamp of the file at `path` now; nullopt when there is none.
  static std::optional<Stamp> StampOf(const std::string& path);

  // Writes the image to `path` so that the file is never seen half-written
  // (platform::WriteWholeFile): the temporary file `path` + ".tmp" is written
  // and flushed to disk, then renamed over `path` (or, when `overwrite` is
  // false, linked to `path`, which fails if `path` exists). Returns false,
  // with a one-line reason in `*error`, when the file could not be written;
  // `path` is then unchanged and no temporary file is left.
  bool Save(const std::string& path, bool overwrite = true, std::string* error = nullptr) const;

  // Removes what a program stopped during Save left beside `path`: the
  // temporary file `path` + ".tmp" and the `path` + ".tmp.XXXXXX" files of
  // earlier versions (platform::RemoveTemporaryLeftovers). Failures are
  // ignored.
  static void RemoveLeftovers(const std::string& path);

  // Writes `data` into `block` (0..63) of the card file at `path` in place,
  // if the file holds the card with `uid`, and flushes it to disk. A 16-byte
  // write at a 16-byte boundary is never seen half done. kCardGone when the
  // file is absent, not a card file, holds another card, or was removed or
  // replaced before the write reached the disk; nothing is created then.
  enum class BlockWrite { kWritten, kCardGone, kFailed };
  static BlockWrite WriteBlockOfCard(const std::string& path, const Uid& uid, int block,
                                     const Block& data, std::string* error = nullptr);

  // Block access; `block` must be 0..63.
  Block ReadBlock(int block) const;
  void WriteBlock(int block, const Block& data);

  // The UID kept in the first four bytes of block 0.
  Uid GetUid() const;

  // The sector's access conditions decoded from its trailer; nullopt when the
  // access bytes are inconsistent. `sector` must be 0..15.
  std::optional<SectorAccess> AccessOf(int sector) const;

  static int SectorOf(int block) { return block / kBlocksPerSector; }
  static int TrailerOf(int sector) { return sector * kBlocksPerSector + kBlocksPerSector - 1; }
  static bool IsTrailer(int block) { return block % kBlocksPerSector == kBlocksPerSector - 1; }

  std::span<const uint8_t, kFileSize> bytes() const { return bytes_; }

 private:
  MifareCardFile() = default;

  std::array<uint8_t, kFileSize> bytes_{};
};

}  // namespace kq
