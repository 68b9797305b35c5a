/*
 * TSysOption's keys live in two tables walked by SettingsTable.h. kKeys holds the nine keys of
 * [SysOption] and [DoorlockOption], which are both read and written. kOperationKeys holds keys of
 * [SysOption] that are read but never saved. The constructor resets from both tables and Load
 * reads both, while Save hands only kKeys to SaveSettings, so operation values in the file stay as
 * the administrator wrote them. Keys joins the two tables for callers that list every key.
 */
#include "settings/SysOption.h"

#include <utility>

#include "settings/SettingsTable.h"

namespace kq {

namespace {

using Key = SettingKey<TSysOption>;

constexpr std::string_view kSysSection = "SysOption";
constexpr std::string_view kDoorlockSection = "DoorlockOption";

// Every key of both sections, in the order Save writes them.
constexpr Key kKeys[] = {
    {kSysSection, "Password", Key::Text{&TSysOption::Password, "tamrel"}},
    {kSysSection, "DoorlockPortNo", Key::Integer{&TSysOption::DoorlockPortNo, 8886}},
    {kSysSection, "PolicePortNo", Key::Integer{&TSysOption::PolicePortNo, 8885}},
    {kSysSection, "MemberPortNo", Key::Integer{&TSysOption::MemberPortNo, 8883}},
    {kSysSection, "ScanPortNo", Key::Integer{&TSysOption::ScanPortNo, 8881}},
    {kDoorlockSection, "DelayMinutes", Key::Integer{&TSysOption::DelayMinutes, 0}},
    {kDoorlockSection, "DelayMinutes2", Key::Integer{&TSysOption::DelayMinutes2, 0}},
    {kDoorlockSection, "UseNativeDoorlockDb",
     Key::Boolean{&TSysOption::UseNativeDoorlockDb, false}},
    {kDoorlockSection, "SaveDoorlockRecord", Key::Boolean{&TSysOption::SaveDoorlockRecord, false}},
};

// These are the LogGuestData choices, the default first. The Choice row holds a span over this
// array. ChoiceWord matches without regard to case and stores the spelling shown here, so "MASKED"
// in the file is held as "masked", while "mask" or "" gives "full".
constexpr std::string_view kLogGuestDataWords[] = {TSysOption::kLogGuestDataFull,
                                                   TSysOption::kLogGuestDataMasked};

// The operation keys: read, never written.
constexpr Key kOperationKeys[] = {
    {kSysSection, "AllowedClients", Key::Text{&TSysOption::AllowedClients, ""}},
    {kSysSection, "LogKeepDays", Key::Integer{&TSysOption::LogKeepDays, 0}},
    {kSysSection, "LogRollsDaily", Key::Boolean{&TSysOption::LogRollsDaily, false}},
    {kSysSection, "RequestTimeoutSeconds",
     Key::Integer{&TSysOption::RequestTimeoutSeconds, TSysOption::kDefaultRequestTimeoutSeconds}},
    {kSysSection, "MaxConnectionsPerClient",
     Key::Integer{&TSysOption::MaxConnectionsPerClient,
                  TSysOption::kDefaultMaxConnectionsPerClient}},
    {kSysSection, "LogGuestData",
     Key::Choice{&TSysOption::LogGuestData, kLogGuestDataWords, TSysOption::kLogGuestDataFull}},
    {kSysSection, "SystemLog", Key::Boolean{&TSysOption::SystemLog, false}},
    {kSysSection, "MetricsListen", Key::Text{&TSysOption::MetricsListen, ""}},
    {kSysSection, "MetricsAllowedClients", Key::Text{&TSysOption::MetricsAllowedClients, ""}},
};

}  // namespace

// Both tables are needed. Without the second, the operation fields would keep SettingValue's
// zero-initialised values, so RequestTimeoutSeconds would be 0 (no limit) instead of 60.
TSysOption::TSysOption(std::string file_name) : FileName(std::move(file_name)) {
  ResetSettings(*this, kKeys);
  ResetSettings(*this, kOperationKeys);
}

std::span<const std::string_view> TSysOption::LogGuestDataWords() { return kLogGuestDataWords; }

// The kKeys rows come first and the kOperationKeys rows follow, each table in its own order.
std::vector<SettingKey<TSysOption>> TSysOption::Keys() {
  std::vector<Key> keys(std::begin(kKeys), std::end(kKeys));
  keys.insert(keys.end(), std::begin(kOperationKeys), std::end(kOperationKeys));
  return keys;
}

// The file is read once and that one IniFile feeds both tables, so a change on disk between the
// two reads cannot mix contents. A file that cannot be read gives every default.
void TSysOption::Load() { Load(ReadIniOrEmpty(FileName)); }

void TSysOption::Load(const IniFile& file) {
  LoadSettings(file, *this, kKeys);
  LoadSettings(file, *this, kOperationKeys);
}

// Only kKeys is passed, so the operation keys are never written. A failure arrives as
// SaveSettings' "Unable to write to" error, with the file unchanged.
void TSysOption::Save() const { SaveSettings(FileName, *this, kKeys); }

}  // namespace kq
