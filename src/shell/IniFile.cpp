#include "shell/IniFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "shell/Mutex.h"
#include "xml/IntegerSyntax.h"

namespace kq {

namespace {

constexpr size_t npos = std::string::npos;

// Blanks around names and values. None of them can be the second byte of a
// GBK character, so trimming never cuts one.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// First byte of a GBK double-byte character.
bool IsGbkLead(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x81 && byte <= 0xFE;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Position of the byte `c` in `text` from `from` on, stepping over GBK
// characters (whose second byte may look like "]"); npos when absent.
size_t FindByte(std::string_view text, size_t from, char c) {
  for (size_t i = from; i < text.size(); ++i) {
    if (IsGbkLead(text[i]) && i + 1 < text.size()) {
      ++i;
    } else if (text[i] == c) {
      return i;
    }
  }
  return npos;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names equal without regard to ASCII case; GBK characters compare exactly.
bool EqualNames(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (IsGbkLead(a[i]) && i + 1 < a.size()) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
    } else if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

// A line's text as the parser sees it: a UTF-8 byte order mark that an
// editor put at the start of the file is skipped.
std::string_view Content(std::string_view text, size_t index) {
  if (index == 0 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// True for "[name]" lines; `name` gets the trimmed name.
bool ParseSection(std::string_view text, std::string_view* name) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  if (start == text.size() || text[start] != '[') return false;
  const size_t close = FindByte(text, start + 1, ']');
  if (close == npos) return false;
  *name = Trim(text.substr(start + 1, close - start - 1));
  return true;
}

// True for "key=value" lines (not comments, not section lines); `equals`
// gets the position of the first "=".
bool ParseValueLine(std::string_view text, size_t* equals) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  if (start == text.size() || text[start] == ';' || text[start] == '#') return false;
  std::string_view name;
  if (ParseSection(text, &name)) return false;
  *equals = FindByte(text, start, '=');
  return *equals != npos;
}

// The value as written in the file: quoted when reading would otherwise
// change it (blanks at an end, or a pair of like quotes around it).
std::string EncodeValue(std::string_view value) {
  const bool blank_end = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
  if (blank_end || quoted) return "\"" + std::string(value) + "\"";
  return std::string(value);
}

void CheckWritable(std::string_view text, const char* what) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != npos) {
    throw std::invalid_argument(std::string("INI ") + what + " holds a line break or NUL");
  }
}

std::string ParentDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

[[noreturn]] void FailSave(const std::string& path, const std::string& reason) {
  throw std::runtime_error("Cannot write " + path + ": " + reason);
}

// No write permission bit at all, or not writable by this process. The first
// test makes a file set read-only by chmod read-only even for root.
bool IsReadOnly(const std::string& path, const struct stat& st, int mode) {
  return (st.st_mode & 0222) == 0 || access(path.c_str(), mode) != 0;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Mutex update_mutex;  // held by Update across one read, edit and save

}  // namespace

IniFile IniFile::Read(const std::string& path) {
  IniFile file;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return file;
    throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw std::runtime_error("Cannot read " + path + ": not a file");
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int read_errno = errno;
      close(fd);
      throw std::runtime_error("Cannot read " + path + ": " + std::strerror(read_errno));
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);

  size_t start = 0;
  while (start < bytes.size()) {
    const size_t lf = bytes.find('\n', start);
    if (lf == npos) {
      file.lines_.push_back({bytes.substr(start), ""});
      break;
    }
    const bool crlf = lf > start && bytes[lf - 1] == '\r';
    file.lines_.push_back({bytes.substr(start, lf - start - (crlf ? 1 : 0)), crlf ? "\r\n" : "\n"});
    start = lf + 1;
  }
  return file;
}

void IniFile::Update(const std::string& path, const std::function<void(IniFile&)>& edit) {
  MutexLock lock(&update_mutex);
  IniFile file = Read(path);
  edit(file);
  file.SaveTo(path);
}

size_t IniFile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view name;
    if (ParseSection(Content(lines_[i].text, i), &name) && EqualNames(name, section)) return i;
  }
  return npos;
}

size_t IniFile::SectionEnd(size_t header) const {
  for (size_t i = header + 1; i < lines_.size(); ++i) {
    std::string_view name;
    if (ParseSection(lines_[i].text, &name)) return i;
  }
  return lines_.size();
}

size_t IniFile::FindKey(size_t header, std::string_view key) const {
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    const std::string_view text = lines_[i].text;
    size_t equals;
    if (ParseValueLine(text, &equals) && EqualNames(Trim(text.substr(0, equals)), key)) return i;
  }
  return npos;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  const size_t header = FindSection(section);
  const size_t line = header == npos ? npos : FindKey(header, key);
  if (line == npos) return std::string(default_value);

  const std::string_view text = lines_[line].text;
  std::string_view value = Trim(text.substr(text.find('=') + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  size_t length = 0;
  while (length < value.size()) {
    const size_t step = IsGbkLead(value[length]) && length + 1 < value.size() ? 2 : 1;
    if (length + step > kMaxValueLength) break;
    length += step;
  }
  return std::string(value.substr(0, length));
}

std::string IniFile::NewLineEnd() const {
  for (const Line& line : lines_) {
    if (!line.end.empty()) return line.end;
  }
  return "\n";
}

void IniFile::InsertLine(size_t index, std::string text) {
  const std::string end = NewLineEnd();
  if (index > 0 && lines_[index - 1].end.empty()) lines_[index - 1].end = end;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), Line{std::move(text), end});
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  CheckWritable(section, "section name");
  CheckWritable(key, "key name");
  CheckWritable(value, "value");
  if (Trim(section).empty() || Trim(key).empty()) throw std::invalid_argument("Empty INI name");

  const size_t header = FindSection(section);
  if (header == npos) {
    InsertLine(lines_.size(), "[" + std::string(section) + "]");
    InsertLine(lines_.size(), std::string(key) + "=" + EncodeValue(value));
    return;
  }
  const size_t line = FindKey(header, key);
  if (line != npos) {
    std::string& text = lines_[line].text;
    size_t keep = text.find('=') + 1;
    while (keep < text.size() && IsBlank(text[keep])) ++keep;
    text.replace(keep, npos, EncodeValue(value));
    return;
  }
  size_t last = header;
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    size_t equals;
    if (ParseValueLine(lines_[i].text, &equals)) last = i;
  }
  InsertLine(last + 1, std::string(key) + "=" + EncodeValue(value));
}

std::string IniFile::Text() const {
  std::string text;
  for (const Line& line : lines_) {
    text += line.text;
    text += line.end;
  }
  return text;
}

namespace {

// Removes the temporary files "." + base + ".tmp<pid>.<n>" that earlier
// versions made per save and left behind when stopped, if their process is
// gone.
void RemoveOldTemporaryFiles(const std::string& directory, const std::string& base) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  const std::string prefix = "." + base + ".tmp";
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    const std::string_view rest = name.substr(prefix.size());
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == rest.size() ||
        rest.find_first_not_of("0123456789.") != std::string_view::npos) {
      continue;
    }
    const pid_t pid =
        static_cast<pid_t>(std::strtol(std::string(rest.substr(0, dot)).c_str(), nullptr, 10));
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) {
      unlink((directory + "/" + std::string(name)).c_str());
    }
  }
  closedir(dir);
}

}  // namespace

void IniFile::SaveTo(const std::string& path) const {
  // A symbolic link stays a link: its target is replaced.
  std::string target = path;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const bool exists = stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) FailSave(path, std::strerror(errno));
  if (exists && !S_ISREG(st.st_mode)) FailSave(path, "not a file");
  if (exists && IsReadOnly(target, st, W_OK)) FailSave(path, "the file is read-only");

  const std::string directory = ParentDirectory(target);
  struct stat dir_st;
  if (stat(directory.c_str(), &dir_st) != 0) FailSave(path, std::strerror(errno));
  if (IsReadOnly(directory, dir_st, W_OK | X_OK)) FailSave(path, "the directory is read-only");

  // One fixed temporary name beside the file, so that a program stopped
  // while saving leaves at most one, which the next save reuses. Two
  // processes saving the same file take turns through the lock; a lock taken
  // on a file that meanwhile became the settings file itself is let go.
  const std::string base = target.substr(target.rfind('/') + 1);
  const std::string temp = directory + "/." + base + ".tmp";
  RemoveOldTemporaryFiles(directory, base);
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) FailSave(path, std::strerror(errno));
    struct stat locked;
    struct stat named;
    if (flock(fd, LOCK_EX) != 0 || fstat(fd, &locked) != 0) {
      const std::string error = std::strerror(errno);
      close(fd);
      FailSave(path, error);
    }
    if (stat(temp.c_str(), &named) != 0 || named.st_ino != locked.st_ino ||
        named.st_dev != locked.st_dev) {
      close(fd);
      fd = -1;
      if (attempt == 100) FailSave(path, "the temporary file keeps changing");
    }
  }
  if (ftruncate(fd, 0) != 0) {
    const std::string error = std::strerror(errno);
    close(fd);
    FailSave(path, error);
  }

  std::string reason;
  if (exists) {
    if (fchmod(fd, st.st_mode & 07777) != 0) reason = std::strerror(errno);
    if (reason.empty() && (st.st_uid != geteuid() || st.st_gid != getegid()) &&
        fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Only root may give the file away; otherwise it becomes ours.
    }
  }
  if (reason.empty() && !WriteAll(fd, Text())) reason = std::strerror(errno);
  if (reason.empty() && fsync(fd) != 0) reason = std::strerror(errno);
  if (close(fd) != 0 && reason.empty()) reason = std::strerror(errno);
  if (reason.empty() && rename(temp.c_str(), target.c_str()) != 0) reason = std::strerror(errno);
  if (!reason.empty()) {
    unlink(temp.c_str());
    FailSave(path, reason);
  }

  // Make the rename itself durable; the file is already complete either way.
  const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
}

IniFile ReadIniOrEmpty(const std::string& path) noexcept {
  try {
    return IniFile::Read(path);
  } catch (const std::exception&) {
    return IniFile();
  }
}

int32_t ReadIniInteger(const IniFile& file, std::string_view section, std::string_view key,
                       int32_t default_value) {
  std::string text = file.ReadString(section, key, "");
  if (text.size() > 2 && (text.starts_with("0x") || text.starts_with("0X"))) {
    text.replace(0, 2, "$");
  }
  return ParseInteger(text).value_or(default_value);
}

bool ReadIniBool(const IniFile& file, std::string_view section, std::string_view key,
                 bool default_value) {
  return ReadIniInteger(file, section, key, default_value ? 1 : 0) != 0;
}

void WriteIniInteger(IniFile& file, std::string_view section, std::string_view key, int32_t value) {
  file.WriteString(section, key, std::to_string(value));
}

void WriteIniBool(IniFile& file, std::string_view section, std::string_view key, bool value) {
  file.WriteString(section, key, value ? "1" : "0");
}

}  // namespace kq
