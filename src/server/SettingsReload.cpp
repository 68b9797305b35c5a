#include "server/SettingsReload.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

#include "log/LogFile.h"
#include "metrics/MetricsEndpoint.h"
#include "net/ClientFilter.h"
#include "net/RequestListener.h"
#include "platform/Files.h"
#include "server/ServerProcess.h"
#include "server/ServingRun.h"
#include "settings/IniFile.h"
#include "settings/Option.h"
#include "settings/SettingsTable.h"
#include "settings/SysOption.h"
#include "text/LocalText.h"
#include "text/TextConversion.h"

namespace kq {

namespace {

// Puts the running values of the system settings to work. The metrics
// endpoint's clients follow AllowedClients unless MetricsAllowedClients
// names its own, so they change with the listener's.
void ApplyListenerLimits(TServingRun& run) {
  run.Listener().ChangeLimits(run.Process().ListenerLimits());
  if (TMetricsEndpoint* endpoint = run.MetricsEndpoint()) {
    endpoint->SetClientFilter(run.Process().MetricsClientFilter());
  }
}
void ApplySystemLog(TServingRun& run) { run.Process().ApplySystemLog(); }
void ApplyLogUpkeep(TServingRun& run) { run.Process().log->SetUpkeep(run.Process().LogUpkeep()); }

std::string AllowedClientsProblem(const TSysOption& fresh) {
  return TClientFilter(fresh.AllowedClients.Get()).Problem();
}
std::string MetricsAllowedClientsProblem(const TSysOption& fresh) {
  return TClientFilter(fresh.MetricsAllowedClients.Get(), "MetricsAllowedClients").Problem();
}

// One [SysOption] key that a reload changes while serving.
struct LiveSetting {
  std::string_view name;
  // Whether the command line gave the value (it then keeps winning over the
  // file); null: the key has no command-line option.
  bool (*given)(const StartupOptions& options);
  // Why the file's value cannot be served, empty when it can; null: every
  // value can (an invalid one gives the default, as at start-up).
  std::string (*problem)(const TSysOption& fresh);
  // Puts the running value to work, once however many of the keys sharing
  // it changed; null: the value is read where it is used, each time.
  void (*apply)(TServingRun& run);
};

// The live settings: key, command-line option, check, how it is applied.
constexpr LiveSetting kLiveSettings[] = {
    {"AllowedClients", nullptr, AllowedClientsProblem, ApplyListenerLimits},
    {"MaxConnectionsPerClient",
     [](const StartupOptions& o) { return o.max_connections_per_client.has_value(); }, nullptr,
     ApplyListenerLimits},
    {"RequestTimeoutSeconds",
     [](const StartupOptions& o) { return o.request_timeout_seconds.has_value(); }, nullptr,
     ApplyListenerLimits},
    {"LogKeepDays", nullptr, nullptr, ApplyLogUpkeep},
    {"LogRollsDaily", nullptr, nullptr, ApplyLogUpkeep},
    // Read by each request's handler.
    {"LogGuestData", [](const StartupOptions& o) { return !o.log_guest_data.empty(); }, nullptr,
     nullptr},
    {"SystemLog", [](const StartupOptions& o) { return o.system_log; }, nullptr, ApplySystemLog},
    {"MetricsAllowedClients", nullptr, MetricsAllowedClientsProblem, ApplyListenerLimits},
};

const LiveSetting* FindLive(std::string_view name) {
  for (const LiveSetting& live : kLiveSettings) {
    if (live.name == name) return &live;
  }
  return nullptr;
}

// The value of `key` in `settings`, as the log shows it (UTF-8).
template <typename Settings>
std::string ValueText(const Settings& settings, const SettingKey<Settings>& key) {
  return std::visit(
      [&settings](const auto& value) -> std::string {
        const auto held = (settings.*value.field).Get();
        if constexpr (std::is_same_v<decltype(held), const bool>) {
          return held ? "1" : "0";
        } else if constexpr (std::is_same_v<decltype(held), const int32_t>) {
          return std::to_string(held);
        } else {
          return LocalToUtf8(held);  // the file's text is GBK
        }
      },
      key.value);
}

// Whether `key` holds the same value in `a` and `b`.
template <typename Settings>
bool SameValue(const Settings& a, const Settings& b, const SettingKey<Settings>& key) {
  return std::visit(
      [&](const auto& value) { return (a.*value.field).Get() == (b.*value.field).Get(); },
      key.value);
}

// Sets `key` of `to` to its value in `from`.
template <typename Settings>
void CopyValue(const Settings& from, Settings& to, const SettingKey<Settings>& key) {
  std::visit([&](const auto& value) { (to.*value.field).Set((from.*value.field).Get()); },
             key.value);
}

std::string Joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

constexpr char kReloadPrefix[] = "重新读取 Option.ini";

// Option.ini as it is now; nullopt, with the reason in `why`, when it does
// not exist or cannot be read.
std::optional<IniFile> ReadWhole(const std::string& path, std::string* why) {
  platform::FileStatus status;
  if (!platform::StatusOf(path, &status)) {
    *why = "文件 " + path + " 不存在";
    return std::nullopt;
  }
  try {
    return IniFile::Read(path);
  } catch (const std::exception& error) {
    *why = error.what();
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::string_view> LiveSettingNames() {
  std::vector<std::string_view> names;
  for (const LiveSetting& live : kLiveSettings) names.push_back(live.name);
  return names;
}

std::vector<std::string> ReloadSettings(TServingRun& run) {
  TServerProcess& process = run.Process();
  TSysOption& running = *process.sys_option;
  std::vector<std::string> lines;
  const auto log = [&](const std::string& utf8) {
    lines.push_back(utf8);
    if (process.log) process.log->WriteLog(LocalLineFromUtf8(utf8));
  };

  std::string why;
  const std::optional<IniFile> file = ReadWhole(running.FileName, &why);
  TSysOption fresh(running.FileName);
  TOption fresh_reader(process.option->FileName);
  if (file) {
    fresh.Load(*file);
    fresh_reader.Load(*file);
    for (const LiveSetting& live : kLiveSettings) {
      if (live.problem == nullptr || (live.given && live.given(process.options))) continue;
      why = live.problem(fresh);
      if (!why.empty()) break;
    }
  }
  if (!why.empty()) {
    log(std::string(kReloadPrefix) + " 失败，全部设置保持运行中的值：" + why);
    return lines;
  }

  std::vector<std::string> changed;       // "KEY=VALUE", now in force
  std::vector<std::string> command_line;  // live keys the command line keeps
  std::vector<std::string> restart;       // keys that keep their running value
  std::vector<void (*)(TServingRun&)> steps;
  for (const SettingKey<TSysOption>& key : TSysOption::Keys()) {
    if (SameValue(fresh, running, key)) continue;
    const LiveSetting* live = FindLive(key.name);
    if (live == nullptr) {
      restart.emplace_back(key.name);
    } else if (live->given && live->given(process.options)) {
      command_line.emplace_back(key.name);
    } else {
      CopyValue(fresh, running, key);
      changed.push_back(std::string(key.name) + "=" + ValueText(running, key));
      if (live->apply && std::find(steps.begin(), steps.end(), live->apply) == steps.end()) {
        steps.push_back(live->apply);
      }
    }
  }
  for (const SettingKey<TOption>& key : TOption::Keys()) {
    if (!SameValue(fresh_reader, *process.option, key)) restart.emplace_back(key.name);
  }

  std::string failed;
  for (const auto step : steps) {
    try {
      step(run);
    } catch (const std::exception& error) {
      failed += std::string("；未能生效：") + error.what();
    }
  }

  std::string summary = std::string(kReloadPrefix) + "：";
  summary += changed.empty() ? "运行中可更改的设置没有变化" : "已生效：" + Joined(changed, "；");
  if (!command_line.empty()) {
    summary += "（以命令行为准：" + Joined(command_line, "、") + "）";
  }
  // The line of what changed comes last: it closes the reload's lines.
  if (!restart.empty()) {
    log(std::string(kReloadPrefix) + "：以下设置需重新启动才生效：" + Joined(restart, "、"));
  }
  log(summary + failed);
  return lines;
}

}  // namespace kq
