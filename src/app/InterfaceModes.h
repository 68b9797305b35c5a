// The interface modes: one row per mode, the only place that says what a
// mode selects. Start-up, the listener, the window and the command line all
// read this table.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "shell/MessageHandler.h"
#include "shell/SettingValue.h"

namespace kq {

class TDeviceModule;
class TOperatorDialogs;
class TServerProcess;
class TSysOption;

struct TModeRow {
  int32_t mode;      // the InterfaceMode value
  const char* name;  // the --mode value
  // Texts are UTF-8.
  const char* title;          // window and application title
  const char* start_message;  // shown when the listener starts
  // The listener port: the [SysOption] key's field of the system settings.
  SettingValue<int32_t> TSysOption::*port;
  // Start-up's device step: creates the mode's device into `process`, or
  // none (then the Option and Test commands do nothing). `dialogs` may be null.
  void (*install_device)(TServerProcess& process, TOperatorDialogs* dialogs);
  // The handler of one connection.
  HandlerFactory (*make_handler)(const TServerProcess& process);
  // The device commands of the main window (Option after the password
  // check). Each does nothing when the mode's device is absent.
  void (*show_option)(const TServerProcess& process);
  void (*show_test)(const TServerProcess& process, TOperatorDialogs& dialogs);
  // Loads a device module of the mode's kind (--device-lib), throwing one
  // line naming the file and the problem; null when the mode takes no
  // device options (--device, --device-lib).
  std::shared_ptr<TDeviceModule> (*load_module)(const std::string& path);

  bool TakesDeviceOptions() const { return load_module != nullptr; }
};

// Every mode, in InterfaceMode order (1 door lock, 2 police, 3 member card).
std::span<const TModeRow> ModeRows();
// The row of `mode`, or null for a value that is no mode (0 while starting).
const TModeRow* FindModeRow(int32_t mode);
// The row whose --mode name is `name`, or null.
const TModeRow* FindModeRow(std::string_view name);
// The row of the process-wide InterfaceMode, or null before it is set.
const TModeRow* CurrentModeRow();

}  // namespace kq
