/*
 * Writes a whole file through a fixed temporary name beside it. The data goes to path.tmp, is
 * flushed and closed, then renamed over or moved onto path, and finally the containing directory
 * is synced. Each failing step ends in Fail, which keeps errno, fills the optional error text and
 * removes the temporary file.
 */
#include "platform/WholeFileWrite.h"

#include <cerrno>
#include <cstring>

#include "platform/FileNames.h"
#include "platform/Files.h"

namespace kq::platform {

namespace {

// For "data/card.bin" this gives "data", for "card.bin" it gives "." and for "/card.bin" it gives
// "/", so SyncDirectory gets a directory name.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Fails the write: the reason (with errno's text) in `*error`, the
// temporary file removed, errno as the failing step left it.
bool Fail(std::string* error, const std::string& what, const std::string& temp) {
  // Captured first, because building the message and RemoveFile may change errno.
  const int failure = errno;
  if (error != nullptr) *error = what + ": " + std::strerror(failure);
  RemoveFile(temp);
  errno = failure;
  return false;
}

}  // namespace

std::string TemporaryPathFor(const std::string& path) { return path + ".tmp"; }

bool WriteWholeFile(const std::string& path, const void* data, size_t size, bool overwrite,
                    std::string* error) {
  const std::string temp = TemporaryPathFor(path);
  File file = File::Open(temp, OpenMode::kCreateEmpty, 0644);
  if (!file.is_open()) {
    const int failure = errno;
    if (error != nullptr) {
      *error = "cannot create a temporary file beside " + path + ": " + std::strerror(failure);
    }
    errno = failure;
    return false;
  }
  // The file is closed before Fail so that the temporary file can be removed, and errno is saved
  // around Close so the write's own error is reported.
  if (!file.SetPermissions(0644) || !file.Write(data, size) || !file.Sync()) {
    const int failure = errno;
    file.Close();
    errno = failure;
    return Fail(error, "cannot write " + temp, temp);
  }
  if (!file.Close()) return Fail(error, "cannot write " + temp, temp);
  if (overwrite) {
    if (!AtomicReplace(temp, path)) return Fail(error, "cannot replace " + path, temp);
  } else if (!MoveToNewName(temp, path)) {
    return Fail(error, "cannot create " + path, temp);
  }
  // Make the new directory entry itself durable.
  SyncDirectory(DirectoryOf(path));
  return true;
}

void RemoveTemporaryLeftovers(const std::string& path) { RemoveFile(TemporaryPathFor(path)); }

}  // namespace kq::platform
