/*
 * Produces the --check-config report: each setting of Option.ini and of the command line, with
 * where its value comes from, then every problem found. The file is looked at in two ways. As a
 * raw IniFile it shows which keys are present and how they are spelled; through the TSysOption and
 * TOption loads it gives the values a start would use. Report keeps values and problems in
 * separate buffers, so however the checks interleave, Finish prints all values first, then the
 * problems, then the counts. Any error means a start would not work as configured.
 */
#include "app/ConfigCheck.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <map>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/CommandLine.h"
#include "app/HeadlessRun.h"
#include "doorlock/RecordStoreChoice.h"
#include "log/LogFile.h"
#include "metrics/MetricsEndpoint.h"
#include "net/ClientFilter.h"
#include "platform/Files.h"
#include "platform/SystemLog.h"
#include "server/Mode.h"
#include "server/ServerProcess.h"
#include "settings/IniFile.h"
#include "settings/Option.h"
#include "settings/SettingsTable.h"
#include "settings/SysOption.h"
#include "text/TextConversion.h"

namespace kq {

namespace {

// Only ASCII A to Z are lowered, with no locale, so bytes of GBK names pass unchanged.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

class Report {
 public:
  void Heading(const std::string& text) { values_ += text + "\n"; }
  void Value(std::string_view name, const std::string& value, const std::string& source) {
    values_ += "  " + std::string(name) + " = " + value + "  (" + source + ")\n";
  }
  void Error(const std::string& text) {
    problems_ += "  error: " + text + "\n";
    ++check_.errors;
  }
  void Warning(const std::string& text) {
    problems_ += "  warning: " + text + "\n";
    ++check_.warnings;
  }

  ConfigCheck Finish() {
    // With no problem the list reads "  none". For example, 2 errors and 1 warning end with "2
    // error(s), 1 warning(s): a start would not work as configured". With 0 errors the report ends
    // with "N warning(s), no error".
    check_.report = values_ + "problems\n" + (problems_.empty() ? "  none\n" : problems_);
    if (check_.errors > 0) {
      check_.report += std::to_string(check_.errors) + " error(s), " +
                       std::to_string(check_.warnings) +
                       " warning(s): a start would not work as configured\n";
    } else {
      check_.report += std::to_string(check_.warnings) + " warning(s), no error\n";
    }
    return check_;
  }

 private:
  std::string values_;
  std::string problems_;
  ConfigCheck check_;
};

// One key of ReportKeys: its loaded value in `settings` and where it comes
// from; a value that the file holds but that is not a number is a warning.
template <typename Settings>
void ReportKey(const IniFile& file, const Settings& settings, const SettingKey<Settings>& key,
               Report& report) {
  using Key = SettingKey<Settings>;
  // A value never holds a line break: this default means "absent".
  const std::string absent = "\n";
  // ReadString gives back the sentinel only for a missing key, since a real value never contains
  // "\n".
  const std::string raw = file.ReadString(key.section, key.name, absent);
  const bool present = raw != absent;
  std::string value;
  bool number = true;
  std::string not_a_word;  // the words a Choice key's value is not one of
  std::visit(
      [&](const auto& entry) {
        using Entry = std::decay_t<decltype(entry)>;
        if constexpr (std::is_same_v<Entry, typename Key::Text>) {
          // Text settings are held as local text and converted to UTF-8 for the report.
          value = LocalToUtf8((settings.*entry.field).Get());
        } else if constexpr (std::is_same_v<Entry, typename Key::Choice>) {
          value = (settings.*entry.field).Get();
          // A present Choice value that matches none of the words collects the list of accepted
          // words for the warning. A missing key is never a warning.
          if (present && !ChoiceWord(entry.words, raw)) {
            for (const std::string_view word : entry.words) {
              not_a_word += (not_a_word.empty() ? "" : ", ") + std::string(word);
            }
          }
        } else {
          // Every other kind is printed as a 32-bit integer. A present value that ParseIniInteger
          // rejects marks the key as not a number.
          value = std::to_string(static_cast<int32_t>((settings.*entry.field).Get()));
          number = !present || ParseIniInteger(raw).has_value();
        }
      },
      key.value);
  const std::string name = "[" + std::string(key.section) + "] " + std::string(key.name);
  // Any key named Password, in any section, is masked once it holds a value; an empty one still
  // shows "(empty)".
  if (key.name == "Password" && !value.empty()) value = "(set, not shown)";
  if (value.empty()) value = "(empty)";
  if (!number) {
    // The raw text is converted from local text for the message. The value named as the default is
    // the one the load fell back to.
    report.Warning(name + "=" + LocalToUtf8(raw) + " is not a whole number: the default " + value +
                   " is used");
  }
  if (!not_a_word.empty()) {
    report.Warning(name + "=" + LocalToUtf8(raw) + " is not one of " + not_a_word +
                   ": the default " + value + " is used");
  }
  // "Option.ini" is named only for a value that is present and was also accepted. Absent or
  // rejected values are marked "default".
  report.Value(key.name, value, present && number && not_a_word.empty() ? "Option.ini" : "default");
}

// Every key of `keys`, section by section (ReportKey).
template <typename Settings>
void ReportKeys(const IniFile& file, const Settings& settings,
                const std::vector<SettingKey<Settings>>& keys, Report& report) {
  using Key = SettingKey<Settings>;
  // Each section once, in the order of its first key.
  std::vector<std::string_view> sections;
  for (const Key& key : keys) {
    if (std::find(sections.begin(), sections.end(), key.section) == sections.end()) {
      sections.push_back(key.section);
    }
  }
  for (const std::string_view section : sections) {
    report.Heading("[" + std::string(section) + "]");
    for (const Key& key : keys) {
      if (key.section == section) ReportKey(file, settings, key, report);
    }
  }
}

// Sections and keys of the file that no table reads, names spelled in
// another case, and second sections or keys of one name (only the first
// counts).
void ReportNames(const IniFile& file, const std::map<std::string, std::vector<std::string>>& known,
                 Report& report) {
  std::map<std::string, int> sections_seen;                     // by lower-case name
  std::map<std::string, std::map<std::string, int>> keys_seen;  // section, key
  bool counted = false;  // the section at hand is the first of its name
  std::string section;   // its name as the program spells it
  // Names come in file order. An entry with an empty key is a section header, and the keys after
  // it belong to that section until the next header.
  for (const IniFile::Name& name : file.Names()) {
    if (name.key.empty()) {
      const std::string lower = Lower(name.section);
      const auto found = std::find_if(known.begin(), known.end(), [&](const auto& entry) {
        return Lower(entry.first) == lower;
      });
      // counted is true only for a known section met for the first time under its lower-case name;
      // && keeps unknown sections out of sections_seen. Example: [sysoption] then [SysOption]
      // makes the first count, with a spelling warning, and the second a second section.
      counted = found != known.end() && sections_seen[lower]++ == 0;
      if (found == known.end()) {
        report.Warning("section [" + LocalToUtf8(name.section) + "] is not read: no such section");
      } else if (!counted) {
        report.Warning("a second section [" + LocalToUtf8(name.section) +
                       "] is not read: only the first of a name counts");
      } else if (name.section != found->first) {
        report.Warning("section [" + LocalToUtf8(name.section) + "] is read as [" + found->first +
                       "]: names are read in any case, but that is its spelling");
      }
      // section keeps the program's spelling, so known.at and keys_seen use the table's names.
      if (found != known.end()) section = found->first;
      continue;
    }
    // Keys before any header, and keys of unknown or repeated sections, are skipped without a
    // warning of their own.
    if (!counted) continue;
    // at cannot throw here: counted implies the section was found in known, and section holds its
    // name.
    const std::vector<std::string>& keys = known.at(section);
    const std::string lower = Lower(name.key);
    const auto found = std::find_if(keys.begin(), keys.end(),
                                    [&](const std::string& key) { return Lower(key) == lower; });
    const std::string where = "[" + section + "] " + LocalToUtf8(name.key);
    if (found == keys.end()) {
      report.Warning("key " + where + " is not read: no such key");
    } else if (keys_seen[section][lower]++ > 0) {
      report.Warning("a second key " + where + " is not read: only the first of a name counts");
    } else if (name.key != *found) {
      report.Warning("key " + where + " is read as " + *found +
                     ": names are read in any case, but that is its spelling");
    }
  }
}

// The mode's port and the allow-list, then the mode's own check.
void ReportValues(const CommandLine& line, const TSysOption& sys, const TOption& option,
                  const std::string& dir, Report& report) {
  const TMode& mode = *line.mode;
  // PortKey names the TSysOption member that holds this mode's port, read through a pointer to
  // member.
  const int32_t port = (sys.*mode.PortKey()).Get();
  if (port < 1 || port > 65535) {
    report.Error("the " + std::string(mode.Name()) + " port " + std::to_string(port) +
                 " is outside 1..65535: the listener would not start");
  }
  // The filter is built only to ask for its problem text.
  if (const TClientFilter filter(sys.AllowedClients.Get()); !filter.Problem().empty()) {
    report.Error(filter.Problem() + ": the listener would not start");
  }
  // A --metrics-listen value replaces the file's MetricsListen, matching the command-line report.
  const std::string metrics_listen =
      line.startup.metrics_listen.empty() ? sys.MetricsListen.Get() : line.startup.metrics_listen;
  if (!metrics_listen.empty()) {
    std::string address;
    uint16_t metrics_port = 0;
    std::string problem;
    if (!ParseListenEndpoint(metrics_listen, address, metrics_port, problem)) {
      report.Error("MetricsListen: " + problem + ": the server would not start");
    }
  }
  const TClientFilter metrics_filter(sys.MetricsAllowedClients.Get(), "MetricsAllowedClients");
  if (!metrics_filter.Problem().empty()) {
    report.Error(metrics_filter.Problem() + ": the metrics endpoint would not start");
  }
  // The mode adds its own errors and warnings, in the order it returns them.
  const TMode::ConfigProblems problems = mode.CheckConfig(line.startup, option, dir);
  for (const std::string& error : problems.errors) report.Error(error);
  for (const std::string& warning : problems.warnings) report.Warning(warning);
}

// The command line's choices and where each comes from.
void ReportCommandLine(const CommandLine& line, const TOption& option, const TSysOption& sys,
                       const std::string& dir, Report& report) {
  const StartupOptions& startup = line.startup;
  // A source is the flag itself when it was given with a value, else "default".
  const auto source = [&](const char* flag) {
    return line.given.count(flag) > 0 ? std::string(flag) : std::string("default");
  };
  report.Heading("command line");
  report.Value("mode", line.mode->Name(), source("--mode"));
  report.Value("listen", startup.listen_address, source("--listen"));
  report.Value("data directory", dir, source("--data-dir"));
  // The device counts as coming from the command line when any reader or device option set it.
  report.Value("device", line.mode->DeviceText(startup, option),
               startup.reader.given || startup.device.sim || !startup.device.library_path.empty()
                   ? "command line"
                   : "default");
  report.Value("record store", RecordStoreText(startup.store, dir), source("--store"));
  report.Value("stop wait", std::to_string(startup.stop_wait.count()) + " ms",
               source("--stop-wait"));
  report.Value(
      "log guest data",
      startup.log_guest_data.empty() ? sys.LogGuestData.Get() : startup.log_guest_data,
      line.given.count("--log-guest-data") > 0 ? "--log-guest-data" : "[SysOption] LogGuestData");
  // A limit comes from the flag when given, else from the file, and zero or less shows "0 (none)".
  // For example, no --request-timeout and a file value of 60 give "60" from "[SysOption]
  // RequestTimeoutSeconds".
  const auto limit = [&](const char* name, const std::optional<int32_t>& given, int32_t from_file,
                         const char* flag, const char* key) {
    const int32_t value = given.value_or(from_file);
    report.Value(name, value > 0 ? std::to_string(value) : "0 (none)",
                 given ? std::string(flag) : std::string("[SysOption] ") + key);
  };
  limit("request timeout (s)", startup.request_timeout_seconds, sys.RequestTimeoutSeconds.Get(),
        "--request-timeout", "RequestTimeoutSeconds");
  limit("connections per client", startup.max_connections_per_client,
        sys.MaxConnectionsPerClient.Get(), "--max-connections-per-client",
        "MaxConnectionsPerClient");
  // Either the flag or the file turns the system log on. The source names the flag only when it
  // was given, so a log that is off is put down to the file key.
  const bool system_log = startup.system_log || sys.SystemLog.Get();
  report.Value("system log", system_log ? "on" : "off",
               startup.system_log ? "--system-log" : "[SysOption] SystemLog");
  if (system_log) {
    // The system log's availability is checked only when it would be used.
    if (const std::string problem = platform::SystemLogProblem(); !problem.empty()) {
      report.Warning("system log: " + problem);
    }
  }
  const bool metrics_given = !startup.metrics_listen.empty();
  const std::string metrics = metrics_given ? startup.metrics_listen : sys.MetricsListen.Get();
  report.Value("metrics endpoint", metrics.empty() ? "off" : metrics,
               metrics_given ? "--metrics-listen" : "[SysOption] MetricsListen");
  if (!metrics.empty()) {
    // Metrics clients fall back from MetricsAllowedClients to AllowedClients, then to everyone.
    // With both empty, the source still names AllowedClients.
    report.Value("metrics clients",
                 !sys.MetricsAllowedClients.Get().empty() ? sys.MetricsAllowedClients.Get()
                 : !sys.AllowedClients.Get().empty()      ? sys.AllowedClients.Get()
                                                          : "everyone",
                 !sys.MetricsAllowedClients.Get().empty() ? "[SysOption] MetricsAllowedClients"
                                                          : "[SysOption] AllowedClients");
  }
}

}  // namespace

ConfigCheck CheckConfig(const CommandLine& line) {
  // Runs before the loads and the report, which convert between local text and UTF-8.
  PrepareLocalText();
  Report report;
  const std::string dir = FullDataDirectory(line.startup.data_dir);
  const std::string path = dir + "Option.ini";
  IniFile file;
  platform::FileStatus status;
  // An absent file is not an error. file stays empty, so every key reports as absent.
  if (!platform::StatusOf(path, &status)) {
    report.Heading("settings file " + path + " (absent: every key takes its default)");
  } else {
    report.Heading("settings file " + path);
    try {
      file = IniFile::Read(path);
    } catch (const std::exception& error) {
      // A failed read also leaves file empty, so the key report treats every key as absent while
      // this error records why.
      report.Error(std::string(error.what()) + ": every key takes its default");
    }
  }
  // The settings objects load from the path on their own, apart from file; the report sets their
  // values beside what file holds.
  TSysOption sys(path);
  sys.Load();
  TOption option(path);
  option.Load();
  ReportKeys(file, sys, TSysOption::Keys(), report);
  ReportKeys(file, option, TOption::Keys(), report);

  // Both tables feed one map, so a section used by both lists the keys of both.
  std::map<std::string, std::vector<std::string>> known;
  for (const auto& key : TSysOption::Keys()) {
    known[std::string(key.section)].emplace_back(key.name);
  }
  for (const auto& key : TOption::Keys()) known[std::string(key.section)].emplace_back(key.name);
  ReportNames(file, known, report);

  ReportCommandLine(line, option, sys, dir, report);
  // The data directory is checked against the log file name for the current time.
  const std::string problem =
      DataDirectoryProblem(line.startup.data_dir, TLogFile::FileNameFor(dir, std::time(nullptr)));
  if (!problem.empty()) report.Error(problem);
  // These checks run last, but their problems still print after all values, with the rest.
  ReportValues(line, sys, option, dir, report);
  return report.Finish();
}

}  // namespace kq
