/*
 * Works on CreateFileW handles and turns each failure into errno through SetErrnoFromLastError or
 * ErrnoFromWindowsError. A File owns one handle, null when closed, since OpenHandle returns null
 * instead of INVALID_HANDLE_VALUE; moving and closing behave as with Linux descriptors. Every
 * handle is opened with all three share flags. Status reads two information records and converts
 * the times to nanoseconds since 1970, while ownership, link resolution and directory sync do
 * nothing.
 */
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/SystemError.h"

namespace kq::platform {

namespace {

// Opening with these lets other processes read, write, rename or delete the file meanwhile.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FILETIME (100 ns since 1601) to nanoseconds since 1970.
int64_t NanosecondsOf(LARGE_INTEGER time) {
  // The 100 ns intervals between 1601 and 1970, subtracted before scaling: a time of
  // 116444736000000001 gives 100 ns.
  constexpr int64_t kEpochDifference = 116444736000000000LL;
  return (time.QuadPart - kEpochDifference) * 100;
}

bool StatusOfHandle(HANDLE handle, FileStatus* status) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandle(handle, &info) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    SetErrnoFromLastError();
    return false;
  }
  const DWORD type = GetFileType(handle);
  status->directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A disk file that is not a directory is plain; pipes and character devices have other file
  // types.
  status->regular = !status->directory && type == FILE_TYPE_DISK;
  // Size and file index come in 32-bit halves, joined high then low.
  status->size =
      static_cast<int64_t>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
  status->device = info.dwVolumeSerialNumber;
  status->id = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  status->modified_ns = NanosecondsOf(basic.LastWriteTime);
  status->changed_ns = NanosecondsOf(basic.ChangeTime);
  // Windows keeps only a read-only attribute, so the bits are 0444 or 0666.
  status->permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  status->owner = 0;
  status->group = 0;
  return true;
}

HANDLE OpenHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
  const std::wstring name = WideName(path);
  HANDLE handle =
      CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // The code is saved because GetFileAttributesW below can change the last error.
    const DWORD code = GetLastError();
    SetErrnoFromLastError();
    // Windows refuses to open a directory as a file with "access denied";
    // say what is in the way instead, as Linux does.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // Only when the path really is a directory does it become EISDIR; other denials keep the errno
    // set above.
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      errno = EISDIR;
    }
    // Null, not INVALID_HANDLE_VALUE, is the closed state File tests for.
    return nullptr;
  }
  return handle;
}

// Creates a new file whose name is `*path` with its last six characters
// ("XXXXXX") replaced, and sets `*path` to that name; null (errno set) when
// none can be made.
HANDLE CreateUniqueHandle(std::string* path, DWORD access, DWORD flags) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // A template not ending in six X's gives EINVAL before any file is made.
  if (path->size() < 6 || path->compare(path->size() - 6, 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  // One generator per thread, seeded from random_device mixed with the process id.
  thread_local std::mt19937 random(std::random_device{}() ^ GetCurrentProcessId());
  // Up to 100 names are tried; only a name that already exists leads to another try.
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = path->size() - 6; i < path->size(); ++i) {
      (*path)[i] = kLetters[random() % (sizeof kLetters - 1)];
    }
    // CREATE_NEW never opens an existing file, so a handle here is for a new name.
    HANDLE handle = CreateFileW(WideName(*path).c_str(), access, kShareAll, nullptr, CREATE_NEW,
                                flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    if (GetLastError() != ERROR_FILE_EXISTS) {
      SetErrnoFromLastError();
      return nullptr;
    }
  }
  // All 100 names were taken.
  errno = EEXIST;
  return nullptr;
}

std::string WithoutTrailingSeparator(std::string path) {
  // Strips trailing separators but keeps at least one character: "logs//" gives "logs", "/" stays
  // "/".
  while (path.size() > 1 && PathSeparators().find(path.back()) != std::string_view::npos) {
    path.pop_back();
  }
  return path;
}

}  // namespace

File File::Open(const std::string& path, OpenMode mode, unsigned permissions) {
  // Any write bit makes a created file writable; with none, as in 0444, it is created read-only.
  const DWORD attributes =
      (permissions & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  switch (mode) {
    case OpenMode::kRead:
      return File(OpenHandle(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    case OpenMode::kReadWrite:
      return File(
          OpenHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    case OpenMode::kCreate:
      // OPEN_ALWAYS keeps existing contents; CREATE_ALWAYS below empties them.
      return File(OpenHandle(path, GENERIC_WRITE, OPEN_ALWAYS, attributes));
    case OpenMode::kCreateEmpty:
      return File(OpenHandle(path, GENERIC_WRITE, CREATE_ALWAYS, attributes));
    case OpenMode::kAppend:
      // FILE_APPEND_DATA without FILE_WRITE_DATA sends each write to the end; FILE_READ_ATTRIBUTES
      // lets Status work on this handle.
      return File(OpenHandle(path, FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                             OPEN_ALWAYS, attributes));
    case OpenMode::kDirectoryLock:
      // Trailing separators go first, so "data\" gives "data\.lock".
      return File(OpenHandle(WithoutTrailingSeparator(path) + "\\.lock",
                             GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN));
  }
  // Reached only for a value outside the enum.
  errno = EINVAL;
  return File();
}

File::~File() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

bool File::is_open() const { return handle_ != nullptr; }

int64_t File::Read(void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < size) {
    // ReadFile takes a DWORD length, so reads go in pieces of at most 1 MiB.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - total, 1 << 20));
    DWORD got = 0;
    if (!ReadFile(handle_, out + total, chunk, &got, nullptr)) {
      // End of file and a closed pipe end the read with what was read so far, like a zero-byte
      // read on Linux.
      if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) break;
      SetErrnoFromLastError();
      return -1;
    }
    if (got == 0) break;
    total += got;
  }
  return static_cast<int64_t>(total);
}

bool File::Write(const void* data, size_t size) {
  const auto* in = static_cast<const char*>(data);
  while (size > 0) {
    // Pieces of at most 1 MiB, each advanced by the count WriteFile reports.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(handle_, in, chunk, &written, nullptr)) {
      SetErrnoFromLastError();
      return false;
    }
    // A zero-byte write would loop forever, so it fails with EIO.
    if (written == 0) {
      errno = EIO;
      return false;
    }
    in += written;
    size -= written;
  }
  return true;
}

bool File::WriteAt(int64_t offset, const void* data, size_t size) {
  // The OVERLAPPED offset, split into 32-bit halves, is where WriteFile writes.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  if (!WriteFile(handle_, data, static_cast<DWORD>(size), &written, &at)) {
    SetErrnoFromLastError();
    return false;
  }
  // A partial write is a failure, as on Linux.
  if (written != size) {
    errno = EIO;
    return false;
  }
  return true;
}

bool File::Truncate() {
  LARGE_INTEGER zero{};
  // Moves the file pointer to 0 and ends the file there; the pointer stays at 0.
  if (!SetFilePointerEx(handle_, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) {
    SetErrnoFromLastError();
    return false;
  }
  return true;
}

bool File::Sync() {
  if (!FlushFileBuffers(handle_)) {
    SetErrnoFromLastError();
    return false;
  }
  return true;
}

// FlushFileBuffers has no data-only form, so both flush everything.
bool File::SyncData() { return Sync(); }

bool File::Lock() {
  OVERLAPPED whole{};
  // Locks from offset 0 over the largest length (both halves MAXDWORD), waiting since
  // LOCKFILE_FAIL_IMMEDIATELY is not given.
  if (!LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    SetErrnoFromLastError();
    return false;
  }
  return true;
}

bool File::Status(FileStatus* status) const { return StatusOfHandle(handle_, status); }

bool File::SetPermissions(unsigned permissions) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic)) {
    SetErrnoFromLastError();
    return false;
  }
  // FILE_ATTRIBUTE_NORMAL is valid only alone, so it is dropped before the read-only bit changes
  // and restored only when no attribute remains.
  DWORD attributes = basic.FileAttributes & ~FILE_ATTRIBUTE_NORMAL;
  if ((permissions & 0222) == 0) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    attributes &= ~FILE_ATTRIBUTE_READONLY;
  }
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  // Times of zero are left as they are.
  basic.CreationTime.QuadPart = 0;
  basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  if (!SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic)) {
    SetErrnoFromLastError();
    return false;
  }
  return true;
}

void File::GiveTo(unsigned, unsigned) {}

bool File::Close() {
  HANDLE handle = std::exchange(handle_, nullptr);
  // handle_ is cleared first, so a failed CloseHandle still leaves this File closed.
  if (handle == nullptr || CloseHandle(handle)) return true;
  SetErrnoFromLastError();
  return false;
}

bool StatusOf(const std::string& path, FileStatus* status) {
  // FILE_FLAG_BACKUP_SEMANTICS opens directories as well.
  HANDLE handle = OpenHandle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  // OpenHandle has set errno.
  if (handle == nullptr) return false;
  const bool ok = StatusOfHandle(handle, status);
  CloseHandle(handle);
  return ok;
}

bool IsSymbolicLink(const std::string&) { return false; }

std::string ResolvedPath(const std::string& path) { return path; }

bool MayWriteFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WideName(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    SetErrnoFromLastError();
    return false;
  }
  // Only the read-only attribute is checked; access control lists are not consulted.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

bool MayWriteDirectory(const std::string& path) {
  // The read-only attribute of a directory does not stop writing in it;
  // whether this user may is known only by trying. The probe goes when its
  // handle closes, also when the process is killed first.
  std::string probe = WithoutTrailingSeparator(path) + "\\.kqwrite.XXXXXX";
  // DELETE access lets FILE_FLAG_DELETE_ON_CLOSE remove the probe, and the random name keeps
  // probes in one directory apart.
  HANDLE handle = CreateUniqueHandle(
      &probe, GENERIC_WRITE | DELETE,
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  if (handle == nullptr) return false;
  CloseHandle(handle);
  return true;
}

bool AtomicReplace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(WideName(from).c_str(), WideName(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    SetErrnoFromLastError();
    return false;
  }
  return true;
}

bool MoveToNewName(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  if (!MoveFileExW(WideName(from).c_str(), WideName(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    // The error is saved first; on failure `from` is deleted, as the Linux version unlinks it.
    DeleteFileW(WideName(from).c_str());
    errno = ErrnoFromWindowsError(error);
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path) {
  if (!DeleteFileW(WideName(path).c_str())) {
    SetErrnoFromLastError();
    return false;
  }
  return true;
}

bool ListPlainFiles(const std::string& directory, std::vector<std::string>* names) {
  std::string pattern = directory;
  // An empty directory name means the current one.
  if (pattern.empty()) pattern = ".";
  if (PathSeparators().find(pattern.back()) == std::string_view::npos) pattern += '/';
  pattern += '*';
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(WideName(pattern).c_str(), &found);
  names->clear();
  if (search == INVALID_HANDLE_VALUE) {
    // An empty root directory has no entries at all, not even "." and "..".
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    SetErrnoFromLastError();
    return false;
  }
  // Reparse points include symbolic links and junctions.
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  do {
    if ((found.dwFileAttributes & kNotPlain) == 0) names->push_back(Utf8Name(found.cFileName));
  } while (FindNextFileW(search, &found));
  // Saved before FindClose; ERROR_NO_MORE_FILES is the normal end, any other error a listing cut
  // short.
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    errno = ErrnoFromWindowsError(error);
    return false;
  }
  return true;
}

void SyncDirectory(const std::string&) {}

}  // namespace kq::platform
