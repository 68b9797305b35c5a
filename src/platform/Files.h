// The file operations the server needs, on the system's own calls. Paths
// are UTF-8. Failures set errno (see SystemError.h), so that callers test
// errno == ENOENT and print std::strerror(errno) on every system.
//
// Linux: open/read/write/fsync/flock/rename and friends, with O_CLOEXEC.
// Windows: CreateFileW and friends; files are opened shared for reading,
// writing and deleting, so that another program can replace a file this
// one holds open, as on Linux.
//
// A File is used by one thread at a time; the free functions may be called
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kq::platform {

struct FileStatus {
  bool regular = false;  // a plain file (not a directory, device or pipe)
  bool directory = false;
  int64_t size = 0;
  // Which file it is: device and inode on Linux, volume serial number and
  // file index on Windows.
  uint64_t device = 0;
  uint64_t id = 0;
  int64_t modified_ns = 0;  // last write, nanoseconds since the epoch
  int64_t changed_ns = 0;   // last change of contents or attributes
  // Permission bits (07777). Windows: 0666, or 0444 for a read-only file.
  unsigned permissions = 0;
  unsigned owner = 0;  // user and group ids; 0 on Windows
  unsigned group = 0;
};

enum class OpenMode {
  kRead,       // reading; the file must exist
  kReadWrite,  // reading and writing in place; the file must exist
  // Writing, created with `permissions` when absent, never through a
  // symbolic link; kCreate keeps the contents, kCreateEmpty empties the file.
  kCreate,
  kCreateEmpty,
  // Appending whole writes at the end, created when absent.
  kAppend,
  // A directory, for Lock only. Windows locks cannot be taken on a
  // directory: there the file ".lock" in it is opened (created when absent).
  kDirectoryLock,
};

class File {
 public:
  // Opens `path`; is_open() is false (errno set) when it cannot be opened.
  static File Open(const std::string& path, OpenMode mode, unsigned permissions = 0644);

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const;

  // Reads until `size` bytes or the end of the file; the number of bytes
  // read, or -1 on an error.
  int64_t Read(void* buffer, size_t size);
  // Writes all `size` bytes (at the end in kAppend); false on an error.
  bool Write(const void* data, size_t size);
  // Writes all `size` bytes at `offset`; false on an error.
  bool WriteAt(int64_t offset, const void* data, size_t size);
  // Empties the file.
  bool Truncate();
  // Flushes contents and attributes to the disk; SyncData the contents.
  bool Sync();
  bool SyncData();
  // Waits for and takes an exclusive lock on the whole file, held until the
  // file is closed (advisory on Linux).
  bool Lock();
  bool Status(FileStatus* status) const;
  // Sets the permission bits (Windows: only whether the file is read-only).
  bool SetPermissions(unsigned permissions);
  // Gives the file to `owner` and `group` when allowed (root); failures are
  // ignored. Nothing on Windows.
  void GiveTo(unsigned owner, unsigned group);
  // Closes the file; false when the system reported an error (the file is
  // closed all the same).
  bool Close();

 private:
#ifdef _WIN32
  explicit File(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
#else
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
#endif
};

// The status of the file `path` names, through symbolic links.
bool StatusOf(const std::string& path, FileStatus* status);

// Whether `path` itself is a symbolic link (false on Windows, where the
// server does not follow links of its own).
bool IsSymbolicLink(const std::string& path);

// `path` with every symbolic link in it resolved; `path` when that fails.
std::string ResolvedPath(const std::string& path);

// Whether this process may write the file `path`, or create and remove
// files in the directory `path`.
bool MayWriteFile(const std::string& path);
bool MayWriteDirectory(const std::string& path);

// Puts the file `from` in place of `to` in one step: a reader sees either
// the old or the new file, never neither nor a mix (rename; MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Both must be in one
// directory.
bool AtomicReplace(const std::string& from, const std::string& to);

// Gives the file `from` the name `to` only if nothing has that name yet,
// then removes the name `from` (link and unlink; MoveFileExW with
// MOVEFILE_WRITE_THROUGH). False with errno EEXIST when `to` exists.
bool MoveToNewName(const std::string& from, const std::string& to);

bool RemoveFile(const std::string& path);

// The names of the plain files directly in `directory`, in no particular
// order: directories, symbolic links (on Windows every reparse point),
// devices and pipes are left out. False (errno set) when the directory
// cannot be read.
bool ListPlainFiles(const std::string& directory, std::vector<std::string>* names);

// Makes the latest renames in `directory` durable (Linux: fsync of the
// directory; Windows: the renames are written through already).
void SyncDirectory(const std::string& directory);

}  // namespace kq::platform
