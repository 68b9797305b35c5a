// System settings: sections [SysOption] and [DoorlockOption] of Option.ini.
#pragma once

#include <cstdint>
#include <string>

#include "settings/SettingValue.h"

namespace kq {

class TSysOption {
 public:
  // Stores the full path of Option.ini; touches no file.
  explicit TSysOption(std::string file_name);

  // Reads every key (a missing file, section or key, or a value that is not
  // valid, gives the key's default). Never throws.
  void Load();

  // Writes the nine keys of both sections. The file is replaced whole in one
  // rename, so it is never left damaged or half-written. Throws
  // std::runtime_error("Unable to write to <full path>") when the file cannot
  // be written; the file is then exactly as it was.
  void Save() const;

  SettingValue<int32_t> DoorlockPortNo{8886};
  SettingValue<bool> UseNativeDoorlockDb{false};
  SettingValue<bool> SaveDoorlockRecord{false};
  SettingValue<int32_t> PolicePortNo{8885};
  SettingValue<int32_t> MemberPortNo{8883};
  SettingValue<int32_t> ScanPortNo{8881};
  const std::string FileName;
  SettingValue<std::string> Password{std::string("tamrel")};
  SettingValue<int32_t> DelayMinutes{0};
  SettingValue<int32_t> DelayMinutes2{0};
};

}  // namespace kq
