/*
 * Each operation wraps one POSIX call and leaves errno set on failure. A File owns one descriptor,
 * -1 when closed; moving hands the descriptor over and leaves the source closed, and Close or the
 * destructor releases it. Read and Write loop over short transfers and EINTR, so callers see the
 * whole request, the end of the file, or an error. The path functions share FillStatus to turn a
 * stat record into a FileStatus.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/Files.h"

namespace kq::platform {

namespace {

void FillStatus(const struct stat& st, FileStatus* status) {
  constexpr int64_t kNs = 1000000000;
  status->regular = S_ISREG(st.st_mode);
  status->directory = S_ISDIR(st.st_mode);
  status->size = static_cast<int64_t>(st.st_size);
  status->device = static_cast<uint64_t>(st.st_dev);
  status->id = static_cast<uint64_t>(st.st_ino);
  // Whole seconds times 10^9 plus the nanosecond part: 2 s and 5 ns give 2000000005.
  status->modified_ns = st.st_mtim.tv_sec * kNs + st.st_mtim.tv_nsec;
  status->changed_ns = st.st_ctim.tv_sec * kNs + st.st_ctim.tv_nsec;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
  status->permissions = st.st_mode & 07777;
  status->owner = st.st_uid;
  status->group = st.st_gid;
}

int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return O_RDONLY | O_CLOEXEC;
    case OpenMode::kReadWrite:
      return O_RDWR | O_CLOEXEC;
    case OpenMode::kCreate:
      // O_NOFOLLOW makes open fail when the last component of the path is a symbolic link.
      return O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    case OpenMode::kCreateEmpty:
      return O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    case OpenMode::kAppend:
      // O_APPEND places each write at the file's current end.
      return O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    case OpenMode::kDirectoryLock:
      // O_DIRECTORY makes open fail unless the path is a directory.
      return O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  }
  // Reached only for a value outside the enum; it falls back to reading.
  return O_RDONLY | O_CLOEXEC;
}

}  // namespace

File File::Open(const std::string& path, OpenMode mode, unsigned permissions) {
  // `permissions` matters only when O_CREAT creates the file, and the umask can still clear bits
  // from it. A failed open yields -1, so is_open() is false with errno set.
  return File(::open(path.c_str(), OpenFlags(mode), permissions));
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor held before is closed, then the other's taken, leaving that one at -1.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool File::is_open() const { return fd_ >= 0; }

int64_t File::Read(void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < size) {
    const ssize_t got = ::read(fd_, out + total, size - total);
    // A signal that interrupted the call retries it.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // Zero means end of file: returns what was read, possibly fewer than `size` bytes.
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(total);
}

bool File::Write(const void* data, size_t size) {
  const auto* in = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd_, in, size);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever, so it fails with EIO.
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    in += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool File::WriteAt(int64_t offset, const void* data, size_t size) {
  // One pwrite, which leaves the file offset unchanged; a partial write counts as failure.
  return ::pwrite(fd_, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

bool File::Truncate() { return ::ftruncate(fd_, 0) == 0; }

bool File::Sync() { return ::fsync(fd_) == 0; }

bool File::SyncData() { return ::fdatasync(fd_) == 0; }

bool File::Lock() {
  // flock blocks until the lock is free; only an interrupting signal restarts the wait.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool File::Status(FileStatus* status) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
  FillStatus(st, status);
  return true;
}

bool File::SetPermissions(unsigned permissions) { return ::fchmod(fd_, permissions) == 0; }

void File::GiveTo(unsigned owner, unsigned group) {
  // fchown is called only when the file is to change hands.
  if (owner != ::geteuid() || group != ::getegid()) {
    // Only root may give a file away; otherwise it stays ours.
    [[maybe_unused]] const int ignored = ::fchown(fd_, owner, group);
  }
}

bool File::Close() {
  // fd_ is cleared first, so after a failed close the File is still closed and the destructor does
  // not close it again.
  const int fd = std::exchange(fd_, -1);
  return fd < 0 || ::close(fd) == 0;
}

bool StatusOf(const std::string& path, FileStatus* status) {
  struct stat st {};
  // stat follows symbolic links; IsSymbolicLink uses lstat to see the link itself.
  if (::stat(path.c_str(), &st) != 0) return false;
  FillStatus(st, status);
  return true;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string ResolvedPath(const std::string& path) {
  // With a null buffer realpath allocates the result, freed once it is copied.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved = real;
  std::free(real);
  return resolved;
}

bool MayWriteFile(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

// Adding and removing entries needs both write and search permission on the directory.
bool MayWriteDirectory(const std::string& path) { return ::access(path.c_str(), W_OK | X_OK) == 0; }

bool AtomicReplace(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool MoveToNewName(const std::string& from, const std::string& to) {
  // link fails with EEXIST when `to` exists, so nothing is overwritten. The name `from` is
  // unlinked either way, and link's errno is put back because unlink may change it.
  const bool linked = ::link(from.c_str(), to.c_str()) == 0;
  const int link_errno = errno;
  ::unlink(from.c_str());
  errno = link_errno;
  return linked;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool ListPlainFiles(const std::string& directory, std::vector<std::string>* names) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return false;
  names->clear();
  // errno is cleared before each readdir so that a nonzero value afterwards can only come from a
  // readdir failure.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // The entry itself, never what a symbolic link points to.
    struct stat st;
    // Looks up the name relative to the open directory; entries that cannot be looked up are
    // skipped.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      names->emplace_back(entry->d_name);
    }
    errno = 0;
  }
  const int error = errno;  // set by readdir only when it failed
  ::closedir(dir);
  errno = error;
  return error == 0;
}

void SyncDirectory(const std::string& directory) {
  // Failures to open or flush the directory are ignored.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace kq::platform
