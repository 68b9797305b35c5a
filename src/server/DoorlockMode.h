// Door-lock mode (InterfaceMode 1): the card encoder chosen by --device sim
// or --device-lib FILE, or none; the issue rules (TCardIssuer) on the
// process's record store.
#pragma once

#include <memory>

#include "server/Mode.h"

namespace kq {

class TBaseDoorlock;
class TCardIssuer;

// The door-lock mode's dialogs, as the window layer shows them.
class TDoorlockDialogs {
 public:
  virtual ~TDoorlockDialogs() = default;
  // The door-lock test dialog on `device`; its write goes through `issuer`.
  virtual void ShowDoorlockTest(std::shared_ptr<TBaseDoorlock> device,
                                const TCardIssuer& issuer) = 0;
};

class TDoorlockMode : public TMode {
 public:
  TDoorlockMode();

  // Refuses the reader options and --device with --device-lib.
  std::string OptionsProblem(const StartupOptions& options) const override;
  std::shared_ptr<TDeviceModule> LoadModule(const std::string& path) const override;
  // The loaded module's device, or the simulated encoder, or none; and the
  // issue rules.
  void InstallDevice(const TServerProcess& process, TOperatorDialogs* dialogs) override;
  std::string DeviceText(const StartupOptions& options, const TOption& option) const override;
  std::string DeviceKind(const StartupOptions& options, const TOption& option) const override;
  bool UsesRecordStore() const override { return true; }
  ConfigProblems CheckConfig(const StartupOptions& options, const TOption& option,
                             const std::string& dir) const override;
  HandlerFactory MakeHandler(const TServerProcess& process) const override;
  // Option: the device's own settings; the simulated encoder has none, and
  // a box says so and where its files are. Test: the door-lock test dialog.
  void ShowOption(TOperatorDialogs& dialogs) override;
  void ShowTest(const TServerProcess& process, TOperatorDialogs& dialogs) override;

  // The encoder, or null; the issue rules (null before InstallDevice).
  std::shared_ptr<TBaseDoorlock> Device() const { return device_; }
  std::shared_ptr<TCardIssuer> Issuer() const { return issuer_; }
  // Serves `device` instead of the one installed (tests' fakes); start-up
  // only, before the handler is made.
  void UseDevice(std::shared_ptr<TBaseDoorlock> device) {
    device_ = std::move(device);
    sim_files_ = Utf8Text();
  }

 private:
  std::shared_ptr<TBaseDoorlock> device_;
  std::shared_ptr<TCardIssuer> issuer_;
  Utf8Text sim_files_;  // the simulated encoder's box text; empty for other devices
};

}  // namespace kq
