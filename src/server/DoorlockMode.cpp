#include "server/DoorlockMode.h"

#include "doorlock/CardIssuer.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "doorlock/ModuleDoorlock.h"
#include "doorlock/RecordStoreChoice.h"
#include "doorlock/SimDoorlock.h"
#include "server/DeviceOptions.h"
#include "server/OperatorDialogs.h"
#include "server/ServerProcess.h"
#include "settings/SysOption.h"

namespace kq {

TDoorlockMode::TDoorlockMode()
    : TMode({1, "doorlock", "KavrinQelt门锁接口", Utf8View("门锁接口监听服务器已经启动..."),
             &TSysOption::DoorlockPortNo, TDoorlockMessageHandler::kRequestTypes}) {}

std::string TDoorlockMode::OptionsProblem(const StartupOptions& options) const {
  return DeviceModeOptionsProblem(options, Name());
}

std::shared_ptr<TDeviceModule> TDoorlockMode::LoadModule(const std::string& path) const {
  return TDoorlockModule::Load(path);
}

void TDoorlockMode::InstallDevice(const TServerProcess& process, TOperatorDialogs*) {
  issuer_ = std::make_shared<TCardIssuer>(process.sys_option, process.store);
  const DeviceChoice& choice = process.options.device;
  if (choice.module) {
    // Loaded by LoadModule.
    device_ = std::make_shared<TModuleDoorlock>(
        std::static_pointer_cast<TDoorlockModule>(choice.module), process.log, process.dir);
  } else if (choice.sim) {
    auto sim = std::make_shared<TSimDoorlock>(process.dir, process.log);
    sim->RemoveLeftovers();
    sim_files_ = SimDeviceBoxText(
        "模拟发卡器", {{sim->StatePath(), "发卡器状态"}, {sim->JournalPath(), "发卡记录"}});
    device_ = std::move(sim);
  }
}

std::string TDoorlockMode::DeviceText(const StartupOptions& options, const TOption&) const {
  return DeviceChoiceText(options.device, "encoder");
}

std::string TDoorlockMode::DeviceKind(const StartupOptions& options, const TOption&) const {
  return DeviceChoiceKind(options.device);
}

TMode::ConfigProblems TDoorlockMode::CheckConfig(const StartupOptions& options, const TOption&,
                                                 const std::string& dir) const {
  ConfigProblems problems;
  CheckDeviceChoice(*this, options.device, "encoder", problems.errors, problems.warnings);
  if (std::string problem = RecordStoreProblem(options.store, dir); !problem.empty()) {
    problems.errors.push_back(std::move(problem));
  }
  return problems;
}

HandlerFactory TDoorlockMode::MakeHandler(const TServerProcess& process) const {
  return [log = process.log, sys_option = process.sys_option, issuer = issuer_,
          device = device_]() -> std::unique_ptr<TMessageHandler> {
    return std::make_unique<TDoorlockMessageHandler>(log, sys_option, issuer, device);
  };
}

void TDoorlockMode::ShowOption(TOperatorDialogs& dialogs) {
  if (!sim_files_.empty()) {
    dialogs.ShowMessage(sim_files_);
  } else if (device_) {
    device_->ShowOption();
  }
}

void TDoorlockMode::ShowTest(const TServerProcess&, TOperatorDialogs& dialogs) {
  TDoorlockDialogs* doorlock_dialogs = DialogsOf<TDoorlockDialogs>(&dialogs);
  if (device_ && doorlock_dialogs != nullptr) doorlock_dialogs->ShowDoorlockTest(device_, *issuer_);
}

}  // namespace kq
