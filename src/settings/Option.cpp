/*
 * Ties each [MemberOption] key of TOption to one row of kKeys, and the constructor, both Loads and
 * Save all walk that table through SettingsTable.h. A key's default, how it is read and how it is
 * written therefore come from the same row. GetPortNo turns the stored PortName into a port number
 * with the separate kPorts list.
 */
#include "settings/Option.h"

#include <string_view>
#include <utility>

#include "settings/SettingsTable.h"

namespace kq {

namespace {

using Key = SettingKey<TOption>;

constexpr std::string_view kSection = "MemberOption";

// Every key of the section, in the order Save writes them.
constexpr Key kKeys[] = {
    {kSection, "PortName", Key::Text{&TOption::PortName, "COM1"}},
    {kSection, "Sector", Key::Integer{&TOption::Sector, 4}},
    {kSection, "IsInputPwd", Key::Boolean{&TOption::IsInputPwd, false}},
    {kSection, "IsTwoChannelCard", Key::Boolean{&TOption::IsTwoChannelCard, false}},
    {kSection, "IsKavrinCard", Key::Boolean{&TOption::IsKavrinCard, false}},
    {kSection, "CardTypeName", Key::Text{&TOption::CardTypeName, "Mifare1"}},
};

// A port name as the dialog shows it, and the number GetPortNo returns for it.
struct PortEntry {
  std::string_view name;
  int32_t number;
};

// The names the reader settings dialog offers, in the order compared.
constexpr PortEntry kPorts[] = {
    {"USB", 100},   {"USB1", 1001}, {"USB2", 1002}, {"USB3", 1003}, {"USB4", 1004},
    {"USB5", 1005}, {"USB6", 1006}, {"COM1", 0},    {"COM2", 1},    {"COM3", 2},
    {"COM4", 3},    {"COM5", 4},    {"COM6", 5},
};

}  // namespace

// Defaults are set before any Load, so PortName starts as "COM1", which GetPortNo maps to 0.
TOption::TOption(std::string file_name) : FileName(std::move(file_name)) {
  ResetSettings(*this, kKeys);
}

// This is table order, the order Save writes in, not the order of the fields in Option.h.
std::vector<SettingKey<TOption>> TOption::Keys() { return {std::begin(kKeys), std::end(kKeys)}; }

void TOption::Load() { LoadSettings(FileName, *this, kKeys); }

void TOption::Load(const IniFile& file) { LoadSettings(file, *this, kKeys); }

void TOption::Save() const { SaveSettings(FileName, *this, kKeys); }

// The scan is linear and exact, so "usb", " COM1" or "COM7" all fall through to -1.
int32_t TOption::GetPortNo() const {
  const std::string name = PortName.Get();
  for (const PortEntry& port : kPorts) {
    if (name == port.name) return port.number;
  }
  return -1;
}

}  // namespace kq
