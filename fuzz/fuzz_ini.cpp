// The settings file reader on arbitrary bytes: the bytes are written as
// Option.ini in a scratch directory and read with IniFile, then loaded as
// both settings objects (TOption, TSysOption) and saved back.
//
// Checks beyond the sanitizers:
// - a file read and written back unchanged gives the same bytes;
// - a value written with WriteString reads back as it was;
// - settings loaded, saved and loaded again are the same settings (a save
//   may refuse a value holding CR, LF or NUL, which it cannot write).
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "settings/IniFile.h"
#include "settings/Option.h"
#include "settings/SysOption.h"

namespace kq::fuzz {
namespace {

std::string_view g_input;

const ScratchDir& Dir() {
  static const ScratchDir dir;
  return dir;
}

bool Writable(const std::string& value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Section and key names as the lines of the file spell them (a rough cut:
// the reader decides what they really are), at most `limit` more of each.
void Names(std::string_view text, size_t limit, std::vector<std::string>* sections,
           std::vector<std::string>* keys) {
  size_t start = 0;
  const size_t sections_limit = sections->size() + limit;
  const size_t keys_limit = keys->size() + limit;
  while (start < text.size() && (sections->size() < sections_limit || keys->size() < keys_limit)) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close &&
        sections->size() < sections_limit) {
      sections->emplace_back(line.substr(open + 1, close - open - 1));
    }
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos && keys->size() < keys_limit) {
      keys->emplace_back(line.substr(0, equals));
    }
  }
}

void ReadEverything(const IniFile& file, std::string_view text) {
  std::vector<std::string> sections = {"MemberOption", "SysOption", "DoorlockOption", "Guest"};
  std::vector<std::string> keys = {"PortName", "Sector", "Password", "DelayMinutes"};
  Names(text, 6, &sections, &keys);
  for (const std::string& section : sections) {
    for (const std::string& key : keys) file.ReadString(section, key, "default");
  }
  for (size_t i = 0; i < sections.size() && i < keys.size(); ++i) {
    ReadIniInteger(file, sections[i], keys[i], -1);
    ReadIniBool(file, sections[i], keys[i], true);
  }
}

// A value written into the file in memory reads back as it was. The names
// are ones the reader finds again; the value comes from the input's last line.
void WriteAndReadBack(IniFile file, std::string_view text) {
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"MemberOption", "PortName"},
      {"sysoption", "PASSWORD"},
      {"DoorlockOption", "DelayMinutes2"},
      {"\xD1\xA1\xCF\xEE", "\xC3\xFB\xD7\xD6"},  // GBK section and key names
      {"New Section", "New Key"},
  };
  const auto& [section, key] = kNames[text.size() % std::size(kNames)];
  std::string value(
      text.substr(text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1));
  std::erase_if(value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  if (value.size() > IniFile::kMaxValueLength) value.resize(IniFile::kMaxValueLength);

  file.WriteString(section, key, value);
  const std::string read = file.ReadString(section, key, "<absent>");
  if (read != value) {
    Fail("WriteString then ReadString gives '" + read + "' for '" + value + "'", g_input);
  }
}

void CheckOptionRoundTrip(const std::string& path) {
  TOption before(path);
  before.Load();
  before.GetPortNo();
  TSysOption sys_before(path);
  sys_before.Load();

  const bool writable = Writable(before.PortName.Get()) && Writable(before.CardTypeName.Get());
  try {
    before.Save();
    if (!writable) Fail("TOption::Save wrote a value holding CR, LF or NUL", g_input);
  } catch (const std::runtime_error&) {
    if (writable) Fail("TOption::Save failed", g_input);
    return;
  }
  const bool sys_writable = Writable(sys_before.Password.Get());
  try {
    sys_before.Save();
    if (!sys_writable) Fail("TSysOption::Save wrote a value holding CR, LF or NUL", g_input);
  } catch (const std::runtime_error&) {
    if (sys_writable) Fail("TSysOption::Save failed", g_input);
    return;
  }

  TOption after(path);
  after.Load();
  if (after.PortName.Get() != before.PortName.Get() || after.Sector.Get() != before.Sector.Get() ||
      after.IsInputPwd.Get() != before.IsInputPwd.Get() ||
      after.CardTypeName.Get() != before.CardTypeName.Get() ||
      after.IsKavrinCard.Get() != before.IsKavrinCard.Get() ||
      after.IsTwoChannelCard.Get() != before.IsTwoChannelCard.Get()) {
    Fail("[MemberOption] changed in a save and load", g_input);
  }
  TSysOption sys_after(path);
  sys_after.Load();
  if (sys_after.Password.Get() != sys_before.Password.Get() ||
      sys_after.DoorlockPortNo.Get() != sys_before.DoorlockPortNo.Get() ||
      sys_after.PolicePortNo.Get() != sys_before.PolicePortNo.Get() ||
      sys_after.MemberPortNo.Get() != sys_before.MemberPortNo.Get() ||
      sys_after.ScanPortNo.Get() != sys_before.ScanPortNo.Get() ||
      sys_after.DelayMinutes.Get() != sys_before.DelayMinutes.Get() ||
      sys_after.DelayMinutes2.Get() != sys_before.DelayMinutes2.Get() ||
      sys_after.UseNativeDoorlockDb.Get() != sys_before.UseNativeDoorlockDb.Get() ||
      sys_after.SaveDoorlockRecord.Get() != sys_before.SaveDoorlockRecord.Get()) {
    Fail("[SysOption] or [DoorlockOption] changed in a save and load", g_input);
  }
}

}  // namespace
}  // namespace kq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kq;
  using namespace kq::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  g_input = text;
  const std::string path = Dir().File("Option.ini");
  WriteWholeFile(path, text);

  const IniFile file = IniFile::Read(path);
  if (file.Text() != text) Fail("Text() of a file read is not its bytes", text);
  ReadEverything(file, text);
  WriteAndReadBack(file, text);
  CheckOptionRoundTrip(path);
  return 0;
}
