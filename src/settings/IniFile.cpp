#include "settings/IniFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/Mutex.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "text/IntegerSyntax.h"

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
  const size_t slash = platform::LastSeparator(path);
  if (slash == npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

[[noreturn]] void FailSave(const std::string& path, const std::string& reason) {
  throw std::runtime_error("Cannot write " + path + ": " + reason);
}

// No write permission bit at all, or not writable by this process. The first
// test makes a file set read-only by chmod read-only even for root.
bool IsReadOnlyFile(const std::string& path, const platform::FileStatus& st) {
  return (st.permissions & 0222) == 0 || !platform::MayWriteFile(path);
}

bool IsReadOnlyDirectory(const std::string& path, const platform::FileStatus& st) {
  return (st.permissions & 0222) == 0 || !platform::MayWriteDirectory(path);
}

Mutex update_mutex;  // held by Update across one read, edit and save

}  // namespace

IniFile IniFile::Read(const std::string& path) {
  IniFile file;
  platform::File input = platform::File::Open(path, platform::OpenMode::kRead);
  if (!input.is_open()) {
    if (errno == ENOENT || errno == ENOTDIR) return file;
    throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
  }
  platform::FileStatus st;
  if (!input.Status(&st) || !st.regular) {
    throw std::runtime_error("Cannot read " + path + ": not a file");
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const int64_t n = input.Read(buffer, sizeof buffer);
    if (n < 0) {
      throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
    }
    bytes.append(buffer, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buffer) break;
  }
  input.Close();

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

std::vector<IniFile::Name> IniFile::Names() const {
  std::vector<Name> names;
  bool in_section = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string_view text = Content(lines_[i].text, i);
    std::string_view section;
    size_t equals;
    if (ParseSection(text, &section)) {
      names.push_back({std::string(section), ""});
      in_section = true;
    } else if (in_section && ParseValueLine(text, &equals)) {
      const std::string_view key = Trim(text.substr(0, equals));
      if (!key.empty()) names.push_back({names.back().section, std::string(key)});
    }
  }
  return names;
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

void IniFile::SaveTo(const std::string& path) const {
  // A symbolic link stays a link: its target is replaced.
  const std::string target = platform::IsSymbolicLink(path) ? platform::ResolvedPath(path) : path;
  platform::FileStatus st;
  const bool exists = platform::StatusOf(target, &st);
  if (!exists && errno != ENOENT) FailSave(path, std::strerror(errno));
  if (exists && !st.regular) FailSave(path, "not a file");
  if (exists && IsReadOnlyFile(target, st)) FailSave(path, "the file is read-only");

  const std::string directory = ParentDirectory(target);
  platform::FileStatus dir_st;
  if (!platform::StatusOf(directory, &dir_st)) FailSave(path, std::strerror(errno));
  if (IsReadOnlyDirectory(directory, dir_st)) FailSave(path, "the directory is read-only");

  // One fixed temporary name beside the file, so that a program stopped
  // while saving leaves at most one, which the next save reuses. Two
  // processes saving the same file take turns through the lock; a lock taken
  // on a file that meanwhile became the settings file itself is let go.
  const std::string base = target.substr(platform::LastSeparator(target) + 1);
  const std::string temp = directory + "/." + base + ".tmp";
  platform::File file;
  for (int attempt = 0; !file.is_open(); ++attempt) {
    file = platform::File::Open(temp, platform::OpenMode::kCreate, 0666);
    if (!file.is_open()) FailSave(path, std::strerror(errno));
    platform::FileStatus locked;
    platform::FileStatus named;
    if (!file.Lock() || !file.Status(&locked)) FailSave(path, std::strerror(errno));
    if (!platform::StatusOf(temp, &named) || named.id != locked.id ||
        named.device != locked.device) {
      file.Close();
      if (attempt == 100) FailSave(path, "the temporary file keeps changing");
    }
  }
  if (!file.Truncate()) FailSave(path, std::strerror(errno));

  std::string reason;
  if (exists) {
    if (!file.SetPermissions(st.permissions)) reason = std::strerror(errno);
    if (reason.empty()) file.GiveTo(st.owner, st.group);
  }
  const std::string text = Text();
  if (reason.empty() && !file.Write(text.data(), text.size())) reason = std::strerror(errno);
  if (reason.empty() && !file.Sync()) reason = std::strerror(errno);
  if (!file.Close() && reason.empty()) reason = std::strerror(errno);
  if (reason.empty() && !platform::AtomicReplace(temp, target)) reason = std::strerror(errno);
  if (!reason.empty()) {
    platform::RemoveFile(temp);
    FailSave(path, reason);
  }

  // Make the rename itself durable; the file is already complete either way.
  platform::SyncDirectory(directory);
}

IniFile ReadIniOrEmpty(const std::string& path) noexcept {
  try {
    return IniFile::Read(path);
  } catch (const std::exception&) {
    return IniFile();
  }
}

std::optional<int32_t> ParseIniInteger(std::string text) {
  if (text.size() > 2 && (text.starts_with("0x") || text.starts_with("0X"))) {
    text.replace(0, 2, "$");
  }
  return ParseInteger(text);
}

int32_t ReadIniInteger(const IniFile& file, std::string_view section, std::string_view key,
                       int32_t default_value) {
  return ParseIniInteger(file.ReadString(section, key, "")).value_or(default_value);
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
