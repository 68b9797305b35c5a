#include "app/InterfaceModes.h"

#include <memory>

#include "app/OperatorDialogs.h"
#include "app/Startup.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/CardIssuer.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "doorlock/ModuleDoorlock.h"
#include "doorlock/SimDoorlock.h"
#include "member/BaseMember.h"
#include "member/MemberMessageHandler.h"
#include "member/RfMember.h"
#include "shell/InterfaceMode.h"
#include "shell/Option.h"
#include "shell/SysOption.h"

namespace kq {

namespace {

// The card device when CardTypeName is exactly "Mifare1", its reader opened
// once (a reader that does not open is reported by the device's log line).
void InstallMemberDevice(TServerProcess& process, TOperatorDialogs* dialogs) {
  process.reader = MakeReaderLibrary(process.options.reader);
  if (process.option->CardTypeName.Get() != "Mifare1") return;
  std::function<void()> show;
  if (dialogs != nullptr) {
    show = [option = process.option, dialogs] { dialogs->ShowReaderSettings(*option); };
  }
  process.member_device =
      std::make_shared<TRfMember>(process.option, process.log, process.reader, std::move(show));
  process.member_device->OpenPort();
}

HandlerFactory MemberHandler(const TServerProcess& process) {
  return [log = process.log]() -> std::unique_ptr<TMessageHandler> {
    return std::make_unique<TMemberMessageHandler>(log, MemberDevice());
  };
}

void MemberOption(const TServerProcess&) {
  if (const std::shared_ptr<TBaseMember> device = MemberDevice()) device->ShowOption();
}

void MemberTest(const TServerProcess&, TOperatorDialogs& dialogs) {
  if (std::shared_ptr<TBaseMember> device = MemberDevice()) dialogs.ShowMemberTest(device);
}

// The device chosen on the command line: a loaded module or the simulation.
void InstallDoorlockDevice(TServerProcess& process, TOperatorDialogs*) {
  const DeviceChoice& choice = process.options.device;
  if (choice.module) {
    process.doorlock_device =
        std::make_shared<TModuleDoorlock>(choice.module, process.log, process.dir);
  } else if (choice.sim) {
    process.doorlock_device = std::make_shared<TSimDoorlock>(process.dir, process.log);
  }
}

HandlerFactory DoorlockHandler(const TServerProcess& process) {
  return [log = process.log, sys_option = process.sys_option,
          issuer = process.issuer]() -> std::unique_ptr<TMessageHandler> {
    return std::make_unique<TDoorlockMessageHandler>(log, sys_option, issuer, DoorlockDevice());
  };
}

void DoorlockOption(const TServerProcess&) {
  if (const std::shared_ptr<TBaseDoorlock> device = DoorlockDevice()) device->ShowOption();
}

void DoorlockTest(const TServerProcess& process, TOperatorDialogs& dialogs) {
  if (std::shared_ptr<TBaseDoorlock> device = DoorlockDevice()) {
    dialogs.ShowDoorlockTest(device, *process.issuer);
  }
}

void NoDevice(TServerProcess&, TOperatorDialogs*) {}
void NoDeviceCommand(const TServerProcess&) {}
void NoDeviceTest(const TServerProcess&, TOperatorDialogs&) {}

constexpr TModeRow kModeRows[] = {
    {1, "doorlock", "KavrinQelt门锁接口", "门锁接口监听服务器已经启动...", "DoorlockPortNo",
     &TSysOption::DoorlockPortNo, &InstallDoorlockDevice, &DoorlockHandler, &DoorlockOption,
     &DoorlockTest, true},
    // The police mode is not built yet: no handler, no device.
    {2, "police", "KavrinQelt公安接口", "公安接口监听服务器已经启动...", "PolicePortNo",
     &TSysOption::PolicePortNo, &NoDevice, nullptr, &NoDeviceCommand, &NoDeviceTest, true},
    {3, "member", "KavrinQelt会员卡接口", "会员卡接口监听服务器已经启动...", "MemberPortNo",
     &TSysOption::MemberPortNo, &InstallMemberDevice, &MemberHandler, &MemberOption, &MemberTest,
     false},
};

}  // namespace

std::span<const TModeRow> ModeRows() { return kModeRows; }

const TModeRow* FindModeRow(int32_t mode) {
  for (const TModeRow& row : kModeRows) {
    if (row.mode == mode) return &row;
  }
  return nullptr;
}

const TModeRow* FindModeRow(std::string_view name) {
  for (const TModeRow& row : kModeRows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

const TModeRow* CurrentModeRow() { return FindModeRow(InterfaceMode.load()); }

}  // namespace kq
