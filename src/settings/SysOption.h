// System settings: sections [SysOption] and [DoorlockOption] of Option.ini.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/SettingValue.h"

namespace kq {

class IniFile;
template <typename Settings>
struct SettingKey;

class TSysOption {
 public:
  // Stores the full path of Option.ini and gives every key its default;
  // touches no file.
  explicit TSysOption(std::string file_name);

  // Reads every key, the operation keys too (a missing file, section or
  // key, or a value that is not valid, gives the key's default). Never
  // throws.
  void Load();
  // Load from a file already read (a reload checks the file first).
  void Load(const IniFile& file);

  // Writes the nine keys of both sections; the operation keys are the
  // administrator's, edited in the file, and never written. The file is replaced whole in one
  // rename, so it is never left damaged or half-written. Throws
  // std::runtime_error("Unable to write to <full path>") when the file cannot
  // be written; the file is then exactly as it was.
  void Save() const;

  // Every key Load reads, the operation keys last (SettingsTable.h).
  static std::vector<SettingKey<TSysOption>> Keys();

  // One field per key; the keys, their sections and defaults are the table
  // in SysOption.cpp.
  SettingValue<int32_t> DoorlockPortNo;
  SettingValue<bool> UseNativeDoorlockDb;
  SettingValue<bool> SaveDoorlockRecord;
  SettingValue<int32_t> PolicePortNo;
  SettingValue<int32_t> MemberPortNo;
  SettingValue<int32_t> ScanPortNo;
  const std::string FileName;
  SettingValue<std::string> Password;
  SettingValue<int32_t> DelayMinutes;
  SettingValue<int32_t> DelayMinutes2;

  // Operation keys of [SysOption], read only.
  // Client addresses and networks allowed to connect, comma-separated
  // (empty: everyone).
  SettingValue<std::string> AllowedClients;
  // Days a daily log file is kept (0: kept for ever).
  SettingValue<int32_t> LogKeepDays;
  // Whether a run moves to the new day's log file after midnight (false:
  // the file of the start-up day is written all the run).
  SettingValue<bool> LogRollsDaily;
  // Seconds a connection has to deliver its request line, from its
  // acceptance (0 or less: no limit). A hotel system sends its line at once.
  SettingValue<int32_t> RequestTimeoutSeconds;
  static constexpr int32_t kDefaultRequestTimeoutSeconds = 60;
  // Open connections one client address may hold (0 or less: no cap).
  SettingValue<int32_t> MaxConnectionsPerClient;
  static constexpr int32_t kDefaultMaxConnectionsPerClient = 1000;
  // How guest identity data reaches the operation log: kLogGuestDataFull
  // (as received and sent) or kLogGuestDataMasked (log/IdentityMask.h).
  // --log-guest-data sets it over the file's value.
  SettingValue<std::string> LogGuestData;
  // Whether the server's events also go to the system's log (the journal,
  // the Windows event log). --system-log sets it over the file's value.
  SettingValue<bool> SystemLog;
  // The metrics endpoint's address and port, "ADDRESS:PORT" ("[ADDRESS]:PORT"
  // for IPv6); empty: no endpoint. --metrics-listen sets it over the file's.
  SettingValue<std::string> MetricsListen;
  // The clients allowed to reach the metrics endpoint, as AllowedClients
  // (empty: those of AllowedClients).
  SettingValue<std::string> MetricsAllowedClients;

  // The words of LogGuestData, the default first.
  static constexpr std::string_view kLogGuestDataFull = "full";
  static constexpr std::string_view kLogGuestDataMasked = "masked";
  static std::span<const std::string_view> LogGuestDataWords();
  // True when LogGuestData is kLogGuestDataMasked.
  bool MasksGuestData() const { return LogGuestData.Get() == kLogGuestDataMasked; }
};

}  // namespace kq
