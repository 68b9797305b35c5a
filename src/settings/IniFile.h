// An INI file held in memory as its lines, read and changed with the classic
// INI rules and saved back whole in one rename.
//
// Format: a section line holds "[name]" (blanks around the line and around
// the name ignored, text after "]" ignored); a value line of a section holds
// key, "=" and value. Lines starting with ";" or "#", lines before the first
// section and lines without "=" are nobody's keys. Section and key names match
// without regard to ASCII case; the first section of a name and its first key
// of a name count. Bytes are 8-bit text (GBK) taken as they stand; a GBK
// double-byte character is never split or case-folded.
//
// Writing keeps every other line byte for byte, line ends included.
//
// One IniFile object belongs to one thread at a time; Update may be called
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kq {

class IniFile {
 public:
  // The longest value ReadString returns, in bytes.
  static constexpr size_t kMaxValueLength = 2047;

  // An empty document (as read from a file that does not exist).
  IniFile() = default;

  // Reads the file at `path`. A file that does not exist (or a path through
  // something that is not a directory) gives an empty document. Throws
  // std::runtime_error when the file exists but cannot be read.
  static IniFile Read(const std::string& path);

  // Reads the file, applies `edit` and saves the result to `path` (see
  // SaveTo), all under one process-wide lock, so that two updates of the
  // same file made by different threads never lose each other's keys.
  // Throws std::runtime_error when the file cannot be read or written (or
  // whatever `edit` throws); the file is then exactly as it was.
  static void Update(const std::string& path, const std::function<void(IniFile&)>& edit);

  // The value of `key` in `section`, blanks (space, tab) around it removed,
  // then one pair of enclosing quotes (" or ', the same at both ends)
  // removed, then cut to kMaxValueLength bytes (never inside a GBK
  // character). A missing section or key gives `default_value` as it is.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;

  // Sets `key` in `section` to `value`, in memory:
  // - an existing key keeps its line and the text up to and including "="
  //   and the blanks after it; only the value is replaced;
  // - a new key goes right after the last value line of its section (after
  //   the section line when it has none), before any trailing comment or
  //   blank lines;
  // - a new section goes at the end of the document.
  // New lines end as the document's first line does (LF when it has none).
  // A value with blanks at either end, or enclosed in a pair of like quotes,
  // is written inside double quotes so that ReadString gives it back as it
  // is. Throws std::invalid_argument when a name or value holds CR, LF or
  // NUL, or a name is empty (it could not be read back as one key).
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // Writes the document to `path` so that the file is either replaced whole
  // or left exactly as it was: a temporary file beside it is written,
  // flushed to disk and renamed over it, keeping the old file's permission
  // bits (and owner, when allowed). A symbolic link is followed; the link
  // stays. Throws std::runtime_error (with the path and the reason) when the
  // file or its directory is read-only, i.e. has no write permission bit at
  // all or is not writable by this process, or when any step fails.
  void SaveTo(const std::string& path) const;

  // The document's bytes, as SaveTo writes them.
  std::string Text() const;

  // A section line or a value line of the document, its names as written
  // (trimmed); `key` is empty for a section line. Value lines before the
  // first section, and those with an empty key name, are nobody's and not
  // listed.
  struct Name {
    std::string section;
    std::string key;
  };
  // Every section and value line, in document order.
  std::vector<Name> Names() const;

 private:
  struct Line {
    std::string text;  // without its line end
    std::string end;   // "\r\n", "\n", or "" for a last line without one
  };

  // Index of the first line of the first section named `section`, or npos.
  size_t FindSection(std::string_view section) const;
  // Index of the line that ends the section starting at `header` (the next
  // section line, or the number of lines).
  size_t SectionEnd(size_t header) const;
  // Index of the first value line of `key` in the section at `header`, or npos.
  size_t FindKey(size_t header, std::string_view key) const;
  std::string NewLineEnd() const;
  void InsertLine(size_t index, std::string text);

  std::vector<Line> lines_;
};

// IniFile::Read for loading settings: a file that cannot be read gives an
// empty document, so every key takes its default. Never throws.
IniFile ReadIniOrEmpty(const std::string& path) noexcept;

// Typed values of the settings file.
//
// Integer: the value as text; when longer than two characters and starting
// with "0x" or "0X", that prefix becomes "$"; then ParseInteger (xml/
// IntegerSyntax.h). Absent, empty, invalid or out of range: `default_value`.
int32_t ReadIniInteger(const IniFile& file, std::string_view section, std::string_view key,
                       int32_t default_value);
// The integer syntax of ReadIniInteger on a value's text; nullopt when the
// text is not a valid integer.
std::optional<int32_t> ParseIniInteger(std::string text);
// Boolean: an integer (default 1 for true, 0 for false), true when not 0.
bool ReadIniBool(const IniFile& file, std::string_view section, std::string_view key,
                 bool default_value);
// Writes plain decimal ("-" for negative values).
void WriteIniInteger(IniFile& file, std::string_view section, std::string_view key, int32_t value);
// Writes "1" or "0".
void WriteIniBool(IniFile& file, std::string_view section, std::string_view key, bool value);

}  // namespace kq
