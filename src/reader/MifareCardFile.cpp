#include "reader/MifareCardFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace kq {

namespace {

// Maker's data of a blank card: SAK 08, ATQA 04 00, then our own eight bytes "KQSIMCRD".
constexpr std::array<uint8_t, 11> kMakerData = {0x08, 0x04, 0x00, 'K', 'Q', 'S',
                                                'I',  'M',  'C',  'R', 'D'};

constexpr MifareCardFile::Block kTransportTrailer = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Reads up to one byte more than a card holds, to tell a longer file; a
// regular file whose size is known to be a card's is read up to that size.
// Returns the number of bytes read, or -1 on a read error.
ssize_t ReadCardBytes(int fd, std::vector<uint8_t>& buffer, bool card_sized_file) {
  buffer.assign(MifareCardFile::kFileSize + (card_sized_file ? 0 : 1), 0);
  size_t total = 0;
  while (total < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + total, buffer.size() - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(total);
}

MifareCardFile::Stamp StampFrom(const struct stat& status) {
  constexpr int64_t kNs = 1000000000;
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
          static_cast<int64_t>(status.st_size),
          status.st_mtim.tv_sec * kNs + status.st_mtim.tv_nsec,
          status.st_ctim.tv_sec * kNs + status.st_ctim.tv_nsec};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<name>.tmp.XXXXXX", as mkstemp made the temporary files of earlier versions.
bool IsOldTemporaryName(std::string_view entry, std::string_view name) {
  const std::string_view suffix = ".tmp.";
  if (entry.size() != name.size() + suffix.size() + 6) return false;
  if (entry.substr(0, name.size()) != name || entry.substr(name.size(), suffix.size()) != suffix) {
    return false;
  }
  for (char c : entry.substr(name.size() + suffix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

MifareCardFile MifareCardFile::Blank(const Uid& uid) {
  MifareCardFile card;
  Block block0{};
  std::copy(uid.begin(), uid.end(), block0.begin());
  block0[4] = uid[0] ^ uid[1] ^ uid[2] ^ uid[3];
  std::copy(kMakerData.begin(), kMakerData.end(), block0.begin() + 5);
  card.WriteBlock(0, block0);
  for (int sector = 0; sector < kSectorCount; ++sector) {
    card.WriteBlock(TrailerOf(sector), kTransportTrailer);
  }
  return card;
}

std::optional<MifareCardFile> MifareCardFile::Load(const std::string& path, std::string* error,
                                                   Stamp* stamp) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, SystemError("cannot open", path));
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    SetError(error, SystemError("cannot read", path));
    ::close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> buffer;
  // A regular file of another size is no card and need not be read.
  const ssize_t total = S_ISREG(status.st_mode) && status.st_size != static_cast<off_t>(kFileSize)
                            ? status.st_size
                            : ReadCardBytes(fd, buffer, S_ISREG(status.st_mode));
  if (total < 0) {
    SetError(error, SystemError("cannot read", path));
    ::close(fd);
    return std::nullopt;
  }
  ::close(fd);
  if (static_cast<size_t>(total) != kFileSize) {
    SetError(error, path + ": not a Mifare Classic 1K card file (must be exactly 1024 bytes)");
    return std::nullopt;
  }
  MifareCardFile card;
  std::copy_n(buffer.begin(), kFileSize, card.bytes_.begin());
  if (stamp != nullptr) *stamp = StampFrom(status);
  return card;
}

std::optional<MifareCardFile::Stamp> MifareCardFile::StampOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return StampFrom(status);
}

bool MifareCardFile::Save(const std::string& path, bool overwrite, std::string* error) const {
  // One fixed name per card: a program stopped here leaves at most one file,
  // which the next Save reuses and RemoveLeftovers clears.
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetError(error, SystemError("cannot create a temporary file beside", path));
    return false;
  }
  const bool written =
      ::fchmod(fd, 0644) == 0 && WriteAll(fd, bytes_.data(), bytes_.size()) && ::fsync(fd) == 0;
  if (!written) {
    SetError(error, SystemError("cannot write", temp));
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  if (::close(fd) != 0) {
    SetError(error, SystemError("cannot write", temp));
    ::unlink(temp.c_str());
    return false;
  }
  if (overwrite) {
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      SetError(error, SystemError("cannot replace", path));
      ::unlink(temp.c_str());
      return false;
    }
  } else {
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
    const int link_errno = errno;
    ::unlink(temp.c_str());
    if (!linked) {
      errno = link_errno;
      SetError(error, SystemError("cannot create", path));
      return false;
    }
  }
  // Make the new directory entry itself durable.
  const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void MifareCardFile::RemoveLeftovers(const std::string& path) {
  ::unlink((path + ".tmp").c_str());
  DIR* dir = ::opendir(DirectoryOf(path).c_str());
  if (dir == nullptr) return;
  const std::string name = BaseNameOf(path);
  const std::string prefix = path.substr(0, path.size() - name.size());
  while (const dirent* entry = ::readdir(dir)) {
    if (IsOldTemporaryName(entry->d_name, name)) ::unlink((prefix + entry->d_name).c_str());
  }
  ::closedir(dir);
}

MifareCardFile::BlockWrite MifareCardFile::WriteBlockOfCard(const std::string& path, const Uid& uid,
                                                            int block, const Block& data,
                                                            std::string* error) {
  // Opening without O_CREAT: a card that has left the field is never re-created.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, SystemError("cannot open", path));
    return errno == ENOENT ? BlockWrite::kCardGone : BlockWrite::kFailed;
  }
  std::vector<uint8_t> buffer;
  const ssize_t total = ReadCardBytes(fd, buffer, false);
  if (total < 0) {
    SetError(error, SystemError("cannot read", path));
    ::close(fd);
    return BlockWrite::kFailed;
  }
  if (static_cast<size_t>(total) != kFileSize ||
      !std::equal(uid.begin(), uid.end(), buffer.begin())) {
    SetError(error, path + ": another card lies there");
    ::close(fd);
    return BlockWrite::kCardGone;
  }
  const off_t offset = static_cast<off_t>(block) * static_cast<off_t>(kBlockSize);
  const bool written =
      ::pwrite(fd, data.data(), data.size(), offset) == static_cast<ssize_t>(data.size()) &&
      ::fdatasync(fd) == 0;
  if (!written) {
    SetError(error, SystemError("cannot write", path));
    ::close(fd);
    return BlockWrite::kFailed;
  }
  // A file removed or replaced meanwhile took the write with it: that card
  // left the field before the write was done.
  struct stat opened {};
  struct stat current {};
  const bool still_there =
      ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &current) == 0 && SameFile(opened, current);
  ::close(fd);
  if (!still_there) {
    SetError(error, path + ": the card left during the write");
    return BlockWrite::kCardGone;
  }
  return BlockWrite::kWritten;
}

MifareCardFile::Block MifareCardFile::ReadBlock(int block) const {
  Block data;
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
  const size_t offset = static_cast<size_t>(TrailerOf(sector)) * kBlockSize + 6;
  return DecodeAccessBytes(std::span<const uint8_t, 3>(bytes_.data() + offset, 3));
}

}  // namespace kq
