// Re-reading Option.ini while serving (SIGHUP, systemctl reload, a Windows
// service's parameter-change control): what can change while serving
// changes at once; what needs a restart keeps its running value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kq {

class TServingRun;

// The [SysOption] keys a reload puts to work (the table in
// SettingsReload.cpp). Every other key of Option.ini takes effect at the
// next start.
std::vector<std::string_view> LiveSettingNames();

// Reads Option.ini of the run's process afresh, whole, then:
// - when the file does not exist or cannot be read, or a live setting's new
//   value cannot be served (an AllowedClients list that is not understood),
//   changes nothing and logs one line saying why;
// - otherwise every live setting whose value in the file differs from the
//   running one takes the file's value, unless the command line gave it (the
//   command line keeps winning, as at start-up), and is put to work: the
//   listener's limits for the connections accepted from now on, the log's
//   upkeep, the masking of guest data for the requests from now on.
//   Connections already open and requests under way are left alone. When
//   keys that need a restart differ from their running values, one line
//   names them (names only: a value may be a password); then one line names
//   what changed, with the new values, or says that nothing did.
// Lines go to the operation log (GBK) and are returned (UTF-8), so that the
// caller can show them. Call on the thread that drives the run (the
// user-interface thread). Never throws but for memory exhaustion.
std::vector<std::string> ReloadSettings(TServingRun& run);

}  // namespace kq
