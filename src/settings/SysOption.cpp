#include "settings/SysOption.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "settings/IniFile.h"

namespace kq {

namespace {
constexpr const char* kSysSection = "SysOption";
constexpr const char* kDoorlockSection = "DoorlockOption";
}  // namespace

TSysOption::TSysOption(std::string file_name) : FileName(std::move(file_name)) {}

void TSysOption::Load() {
  const IniFile file = ReadIniOrEmpty(FileName);
  Password.Set(file.ReadString(kSysSection, "Password", "tamrel"));
  DoorlockPortNo.Set(ReadIniInteger(file, kSysSection, "DoorlockPortNo", 8886));
  PolicePortNo.Set(ReadIniInteger(file, kSysSection, "PolicePortNo", 8885));
  MemberPortNo.Set(ReadIniInteger(file, kSysSection, "MemberPortNo", 8883));
  ScanPortNo.Set(ReadIniInteger(file, kSysSection, "ScanPortNo", 8881));
  DelayMinutes.Set(ReadIniInteger(file, kDoorlockSection, "DelayMinutes", 0));
  DelayMinutes2.Set(ReadIniInteger(file, kDoorlockSection, "DelayMinutes2", 0));
  UseNativeDoorlockDb.Set(ReadIniBool(file, kDoorlockSection, "UseNativeDoorlockDb", false));
  SaveDoorlockRecord.Set(ReadIniBool(file, kDoorlockSection, "SaveDoorlockRecord", false));
}

void TSysOption::Save() const {
  try {
    IniFile::Update(FileName, [this](IniFile& file) {
      file.WriteString(kSysSection, "Password", Password.Get());
      WriteIniInteger(file, kSysSection, "DoorlockPortNo", DoorlockPortNo.Get());
      WriteIniInteger(file, kSysSection, "PolicePortNo", PolicePortNo.Get());
      WriteIniInteger(file, kSysSection, "MemberPortNo", MemberPortNo.Get());
      WriteIniInteger(file, kSysSection, "ScanPortNo", ScanPortNo.Get());
      WriteIniInteger(file, kDoorlockSection, "DelayMinutes", DelayMinutes.Get());
      WriteIniInteger(file, kDoorlockSection, "DelayMinutes2", DelayMinutes2.Get());
      WriteIniBool(file, kDoorlockSection, "UseNativeDoorlockDb", UseNativeDoorlockDb.Get());
      WriteIniBool(file, kDoorlockSection, "SaveDoorlockRecord", SaveDoorlockRecord.Get());
    });
  } catch (const std::exception&) {
    // Nothing was written: the file is as it was. The reason stays nested.
    std::throw_with_nested(std::runtime_error("Unable to write to " + FileName));
  }
}

}  // namespace kq
