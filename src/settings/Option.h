// Reader settings: section [MemberOption] of Option.ini.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/SettingValue.h"

namespace kq {

class IniFile;
template <typename Settings>
struct SettingKey;

class TOption {
 public:
  // Stores the full path of Option.ini and gives every key its default;
  // touches no file.
  explicit TOption(std::string file_name);

  // Reads the six keys; never throws (defaults as for TSysOption::Load).
  void Load();
  // Load from a file already read.
  void Load(const IniFile& file);

  // Writes the six keys; same guarantees and error as TSysOption::Save.
  void Save() const;

  // Every key Load reads, in table order (SettingsTable.h).
  static std::vector<SettingKey<TOption>> Keys();

  // The reader library's port number for PortName: "USB" 100, "USB1".."USB6"
  // 1001..1006, "COM1".."COM6" 0..5, compared exactly (case-sensitive).
  // Any other name (only a hand-edited file holds one) gives -1, a port
  // that no reader has, so opening the reader fails and is logged.
  int32_t GetPortNo() const;

  const std::string FileName;
  // One field per key; the keys and their defaults are the table in
  // Option.cpp.
  SettingValue<std::string> PortName;
  SettingValue<int32_t> Sector;
  SettingValue<bool> IsInputPwd;
  SettingValue<std::string> CardTypeName;
  SettingValue<bool> IsKavrinCard;
  SettingValue<bool> IsTwoChannelCard;
};

}  // namespace kq
