// An interface mode: what the process serves (member card, door lock or
// police). The mode table (ModeTable.h) makes one mode object per process;
// the object owns the mode's device and is the only code that knows what a
// mode selects: its title and start message, its port key, its device and
// the commands on it, its handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/MessageHandler.h"
#include "settings/SettingValue.h"
#include "text/EncodedText.h"

namespace kq {

class TDeviceModule;
class TLogFile;
class TOperatorDialogs;
class TOption;
class TServerProcess;
class TSysOption;
struct StartupOptions;

// Thread-safety: everything but MakeHandler's factory (called on request
// threads) runs on the user-interface thread.
class TMode {
 public:
  // What a mode is, whatever its device. Texts are UTF-8.
  struct Facts {
    int32_t number;          // the InterfaceMode value: 1, 2 or 3
    const char* name;        // the --mode value
    const char* title;       // window and application title
    Utf8View start_message;  // shown when the listener starts
    // The [SysOption] key of the listener port, as the field of the system
    // settings that holds it.
    SettingValue<int32_t> TSysOption::*port;
    // The request types the mode's handler serves (the handler's own list).
    std::span<const std::string_view> request_types;
  };

  explicit TMode(const Facts& facts) : facts_(facts) {}
  virtual ~TMode();

  TMode(const TMode&) = delete;
  TMode& operator=(const TMode&) = delete;

  int32_t Number() const { return facts_.number; }
  const char* Name() const { return facts_.name; }
  const char* Title() const { return facts_.title; }
  Utf8View StartMessage() const { return facts_.start_message; }
  SettingValue<int32_t> TSysOption::*PortKey() const { return facts_.port; }
  std::span<const std::string_view> RequestTypes() const { return facts_.request_types; }

  // The command line: empty when `options` suit the mode, otherwise one line
  // naming the options that do not belong to it.
  virtual std::string OptionsProblem(const StartupOptions& options) const = 0;

  // --device-lib FILE: loads a device module of the mode's kind. Throws
  // std::runtime_error with one line naming the file and the problem. Only
  // called when OptionsProblem accepted the option.
  virtual std::shared_ptr<TDeviceModule> LoadModule(const std::string& path) const;

  // Start-up's device step: creates the device the options choose, or none
  // (then the Option and Test commands do nothing). `dialogs` is the window
  // layer's (null when headless) and must outlive the mode.
  virtual void InstallDevice(const TServerProcess& process, TOperatorDialogs* dialogs) = 0;

  // For the start line and --check-config: the device that `options` and
  // the reader settings `option` choose, in a few words (UTF-8), e.g.
  // "reader sim /data/SimCard.mfd".
  virtual std::string DeviceText(const StartupOptions& options, const TOption& option) const = 0;
  // The same as one word for the metrics: "vendor", "sim", "pcsc" (the
  // member reader), "module", "sim" (the other devices) or "none".
  virtual std::string DeviceKind(const StartupOptions& options, const TOption& option) const = 0;
  // Whether the mode's requests use the record store.
  virtual bool UsesRecordStore() const { return false; }

  // --check-config's part of the mode: what `options` and the reader
  // settings `option` would do to the mode's device and record store
  // (`dir`: the data directory, absolute, ending in '/'), one line each
  // (UTF-8). May load the libraries they name and connect to a store and
  // leave it; makes no file.
  struct ConfigProblems {
    std::vector<std::string> errors;    // would keep something from working
    std::vector<std::string> warnings;  // works, but perhaps not as meant
  };
  virtual ConfigProblems CheckConfig(const StartupOptions& options, const TOption& option,
                                     const std::string& dir) const = 0;

  // The handler of one connection, served with the installed device.
  virtual HandlerFactory MakeHandler(const TServerProcess& process) const = 0;

  // The main window's Option command (after the password check) and Test
  // command. Each does nothing when no device is installed. May throw: the
  // window shows the error in its error box.
  virtual void ShowOption(TOperatorDialogs& dialogs) = 0;
  virtual void ShowTest(const TServerProcess& process, TOperatorDialogs& dialogs) = 0;

  // Shutdown's device step, given `wait` for an operation under way to end;
  // whatever it cannot do in that time goes to `log` and is left as it is,
  // so that a stop always completes. A second call does nothing more.
  virtual void CloseDevice(std::chrono::milliseconds wait, TLogFile& log);

 private:
  const Facts facts_;
};

}  // namespace kq
