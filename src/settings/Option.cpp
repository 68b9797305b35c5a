#include "settings/Option.h"

#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "settings/IniFile.h"

namespace kq {

namespace {

constexpr const char* kSection = "MemberOption";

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

TOption::TOption(std::string file_name) : FileName(std::move(file_name)) {}

void TOption::Load() {
  const IniFile file = ReadIniOrEmpty(FileName);
  PortName.Set(file.ReadString(kSection, "PortName", "COM1"));
  Sector.Set(ReadIniInteger(file, kSection, "Sector", 4));
  IsInputPwd.Set(ReadIniBool(file, kSection, "IsInputPwd", false));
  IsKavrinCard.Set(ReadIniBool(file, kSection, "IsKavrinCard", false));
  IsTwoChannelCard.Set(ReadIniBool(file, kSection, "IsTwoChannelCard", false));
  CardTypeName.Set(file.ReadString(kSection, "CardTypeName", "Mifare1"));
}

void TOption::Save() const {
  try {
    IniFile::Update(FileName, [this](IniFile& file) {
      file.WriteString(kSection, "PortName", PortName.Get());
      WriteIniInteger(file, kSection, "Sector", Sector.Get());
      WriteIniBool(file, kSection, "IsInputPwd", IsInputPwd.Get());
      WriteIniBool(file, kSection, "IsTwoChannelCard", IsTwoChannelCard.Get());
      WriteIniBool(file, kSection, "IsKavrinCard", IsKavrinCard.Get());
      file.WriteString(kSection, "CardTypeName", CardTypeName.Get());
    });
  } catch (const std::exception&) {
    // Nothing was written: the file is as it was. The reason stays nested.
    std::throw_with_nested(std::runtime_error("Unable to write to " + FileName));
  }
}

int32_t TOption::GetPortNo() const {
  const std::string name = PortName.Get();
  for (const PortEntry& port : kPorts) {
    if (name == port.name) return port.number;
  }
  return -1;
}

}  // namespace kq
