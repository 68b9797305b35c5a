/*
 * Implements police mode. The --device choice builds a module-backed TModulePolice, a file-backed
 * TSimPolice, or no device at all. The shared device-mode helpers supply the option check, the
 * device text and kind, and the config check. InstallDevice must run before MakeHandler, because
 * each factory copies device_. sim_files_ is set only for the simulated device, and it decides
 * whether Option shows a box or the device's own settings.
 */
#include "server/PoliceMode.h"

#include <optional>

#include "police/GuestXml.h"
#include "police/ModulePolice.h"
#include "police/PoliceMessageHandler.h"
#include "police/SimPolice.h"
#include "server/DeviceOptions.h"
#include "server/OperatorDialogs.h"
#include "server/ServerProcess.h"
#include "settings/SysOption.h"
#include "text/Utf8Text.h"

namespace kq {

TPoliceMode::TPoliceMode()
    : TMode({2, "police", "KavrinQelt公安接口", Utf8View("公安接口监听服务器已经启动..."),
             &TSysOption::PolicePortNo, TPoliceMessageHandler::kRequestTypes}) {}

std::string TPoliceMode::OptionsProblem(const StartupOptions& options) const {
  return DeviceModeOptionsProblem(options, Name());
}

std::shared_ptr<TDeviceModule> TPoliceMode::LoadModule(const std::string& path) const {
  return TPoliceModule::Load(path);
}

void TPoliceMode::InstallDevice(const TServerProcess& process, TOperatorDialogs*) {
  const DeviceChoice& choice = process.options.device;
  // The static cast relies on this mode's LoadModule, TPoliceModule::Load, having made the module.
  if (choice.module) {
    // Loaded by LoadModule.
    device_ = std::make_shared<TModulePolice>(
        std::static_pointer_cast<TPoliceModule>(choice.module), process.log, process.dir);
  } else if (choice.sim) {
    device_ = std::make_shared<TSimPolice>(process.dir, process.log);
    sim_files_ =
        SimDeviceBoxText("模拟公安设备", {{process.dir + TSimPolice::GuestFileName, "客人记录"}});
  }
}

std::string TPoliceMode::DeviceText(const StartupOptions& options, const TOption&) const {
  return DeviceChoiceText(options.device, "ID device");
}

std::string TPoliceMode::DeviceKind(const StartupOptions& options, const TOption&) const {
  return DeviceChoiceKind(options.device);
}

TMode::ConfigProblems TPoliceMode::CheckConfig(const StartupOptions& options, const TOption&,
                                               const std::string&) const {
  ConfigProblems problems;
  CheckDeviceChoice(*this, options.device, "ID device", problems.errors, problems.warnings);
  return problems;
}

HandlerFactory TPoliceMode::MakeHandler(const TServerProcess& process) const {
  return [log = process.log, sys_option = process.sys_option,
          device = device_]() -> std::unique_ptr<TMessageHandler> {
    // MasksGuestData is read each time a handler is made, not once when the factory is built.
    return std::make_unique<TPoliceMessageHandler>(log, device, sys_option->MasksGuestData());
  };
}

void TPoliceMode::ShowOption(TOperatorDialogs& dialogs) {
  // The simulated device has no settings of its own, so its box text takes the place of
  // device_->ShowOption.
  if (!sim_files_.empty()) {
    dialogs.ShowMessage(sim_files_);
  } else if (device_) {
    device_->ShowOption();
  }
}

void TPoliceMode::ShowTest(const TServerProcess&, TOperatorDialogs& dialogs) {
  if (device_ == nullptr) return;
  const std::optional<TGuestRecord> record = device_->GetGuestRecord();
  if (record) {
    // GuestToXml gives local-encoding text, which is converted to UTF-8 for the box.
    dialogs.ShowMessage(Utf8FromLocal(GuestToXml(*record)));
  } else {
    dialogs.ShowMessage(kNoGuestRecord);
  }
}

}  // namespace kq
