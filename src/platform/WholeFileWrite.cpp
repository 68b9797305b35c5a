#include "platform/WholeFileWrite.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/FileNames.h"
#include "platform/Files.h"

namespace kq::platform {

namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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

// Fails the write: the reason (with errno's text) in `*error`, the
// temporary file removed, errno as the failing step left it.
bool Fail(std::string* error, const std::string& what, const std::string& temp) {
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

void RemoveTemporaryLeftovers(const std::string& path) {
  RemoveFile(TemporaryPathFor(path));
  const size_t slash = LastSeparator(path);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string prefix = path.substr(0, path.size() - name.size());
  for (const std::string& entry : DirectoryNames(DirectoryOf(path))) {
    if (IsOldTemporaryName(entry, name)) RemoveFile(prefix + entry);
  }
}

}  // namespace kq::platform
