// Police mode (InterfaceMode 2): the ID device chosen by --device sim or
// --device-lib FILE, or none.
#pragma once

#include <memory>

#include "server/Mode.h"

namespace kq {

class TBasePolice;

class TPoliceMode : public TMode {
 public:
  // The Test command's text when the device holds no record.
  static constexpr Utf8View kNoGuestRecord{"公安设备当前没有客人记录。"};

  TPoliceMode();

  // Refuses the reader options.
  std::string OptionsProblem(const StartupOptions& options) const override;
  std::shared_ptr<TDeviceModule> LoadModule(const std::string& path) const override;
  // The loaded module's device, or the simulated device, or none.
  void InstallDevice(const TServerProcess& process, TOperatorDialogs* dialogs) override;
  std::string DeviceText(const StartupOptions& options, const TOption& option) const override;
  std::string DeviceKind(const StartupOptions& options, const TOption& option) const override;
  ConfigProblems CheckConfig(const StartupOptions& options, const TOption& option,
                             const std::string& dir) const override;
  HandlerFactory MakeHandler(const TServerProcess& process) const override;
  // Option: the device's own settings; the simulated device has none, and a
  // box says so and where its file is. Test: the current guest record's
  // Guest element in a plain box, or kNoGuestRecord; a GenderID that is not
  // an integer throws.
  void ShowOption(TOperatorDialogs& dialogs) override;
  void ShowTest(const TServerProcess& process, TOperatorDialogs& dialogs) override;

  // The device, or null.
  std::shared_ptr<TBasePolice> Device() const { return device_; }
  // Serves `device` instead of the one installed (tests' fakes); start-up
  // only, before the handler is made.
  void UseDevice(std::shared_ptr<TBasePolice> device) {
    device_ = std::move(device);
    sim_files_ = Utf8Text();
  }

 private:
  std::shared_ptr<TBasePolice> device_;
  Utf8Text sim_files_;  // the simulated device's box text; empty for other devices
};

}  // namespace kq
