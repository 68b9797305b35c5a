#include "reader/MifareCardFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

std::optional<MifareCardFile> MifareCardFile::Load(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, SystemError("cannot open", path));
    return std::nullopt;
  }
  MifareCardFile card;
  // Read one byte more than a card holds, to tell a longer file.
  std::vector<uint8_t> buffer(kFileSize + 1);
  size_t total = 0;
  bool failed = false;
  while (total < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + total, buffer.size() - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  if (failed) {
    SetError(error, SystemError("cannot read", path));
    ::close(fd);
    return std::nullopt;
  }
  ::close(fd);
  if (total != kFileSize) {
    SetError(error, path + ": not a Mifare Classic 1K card file (must be exactly 1024 bytes)");
    return std::nullopt;
  }
  std::copy_n(buffer.begin(), kFileSize, card.bytes_.begin());
  return card;
}

bool MifareCardFile::Save(const std::string& path, bool overwrite, std::string* error) const {
  std::string temp = path + ".tmp.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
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
