/*
 * Holds the table of interface modes, one constant row per mode with its number, --mode name,
 * texts, port field and function pointers, and looks rows up by number or name. Start-up calls a
 * row's install function once, which stores the mode's device in the process. The handler
 * factories and the Option and Test commands do not keep that device: they fetch it at call time
 * through MemberDevice, DoorlockDevice or PoliceDevice. So they see only what
 * TServerProcess::BeginServing published, and get null before then or when no device was made.
 */
#include "app/InterfaceModes.h"

#include <memory>
#include <optional>
#include <string>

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
#include "police/BasePolice.h"
#include "police/GuestXml.h"
#include "police/ModulePolice.h"
#include "police/PoliceMessageHandler.h"
#include "police/SimPolice.h"
#include "shell/InterfaceMode.h"
#include "shell/Option.h"
#include "shell/SysOption.h"
#include "xml/TextConversion.h"

namespace kq {

namespace {

// The card device when CardTypeName is exactly "Mifare1", its reader opened
// once (a reader that does not open is reported by the device's log line).
void InstallMemberDevice(TServerProcess& process, TOperatorDialogs* dialogs) {
  // The reader library is made on every member run, so process.reader is set even when no card
  // device follows.
  process.reader = MakeReaderLibrary(process.options.reader);
  // The comparison is exact and case-sensitive: "mifare1" gives no device, and then the Option and
  // Test commands do nothing.
  if (process.option->CardTypeName.Get() != "Mifare1") return;
  std::function<void()> show;
  // With no dialogs (a headless run) `show` stays empty. Otherwise the lambda holds `dialogs` as a
  // raw pointer, so the dialogs object has to outlive the device.
  if (dialogs != nullptr) {
    show = [option = process.option, dialogs] { dialogs->ShowReaderSettings(*option); };
  }
  process.member_device =
      std::make_shared<TRfMember>(process.option, process.log, process.reader, std::move(show));
  process.member_device->OpenPort();
}

HandlerFactory MemberHandler(const TServerProcess& process) {
  // Called once per connection. The lambda holds its own copy of the log pointer and asks for the
  // published device afresh each time.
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
  // A module takes precedence when both are chosen. With neither, doorlock_device stays unset.
  if (choice.module) {
    // Loaded by this row's LoadDoorlockModule.
    process.doorlock_device = std::make_shared<TModuleDoorlock>(
        std::static_pointer_cast<TDoorlockModule>(choice.module), process.log, process.dir);
  } else if (choice.sim) {
    process.doorlock_device = std::make_shared<TSimDoorlock>(process.dir, process.log);
  }
}

HandlerFactory DoorlockHandler(const TServerProcess& process) {
  // Every handler shares the process's one issuer and system settings.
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
    // The issuer is made in the TServerProcess constructor before install_device runs, so it is
    // set here.
    dialogs.ShowDoorlockTest(device, *process.issuer);
  }
}

std::shared_ptr<TDeviceModule> LoadDoorlockModule(const std::string& path) {
  return TDoorlockModule::Load(path);
}

// The device chosen on the command line: a loaded module or the simulation.
void InstallPoliceDevice(TServerProcess& process, TOperatorDialogs*) {
  const DeviceChoice& choice = process.options.device;
  // Same choice as the door-lock row: module first, then simulation, else no police device.
  if (choice.module) {
    // Loaded by this row's LoadPoliceModule.
    process.police_device = std::make_shared<TModulePolice>(
        std::static_pointer_cast<TPoliceModule>(choice.module), process.log, process.dir);
  } else if (choice.sim) {
    process.police_device = std::make_shared<TSimPolice>(process.dir, process.log);
  }
}

HandlerFactory PoliceHandler(const TServerProcess& process) {
  return [log = process.log]() -> std::unique_ptr<TMessageHandler> {
    return std::make_unique<TPoliceMessageHandler>(log, PoliceDevice());
  };
}

void PoliceOption(const TServerProcess&) {
  if (const std::shared_ptr<TBasePolice> device = PoliceDevice()) device->ShowOption();
}

// The current record's Guest element, or a word that there is none. A
// GenderID that is not an integer throws (the window's error box).
void PoliceTest(const TServerProcess&, TOperatorDialogs& dialogs) {
  const std::shared_ptr<TBasePolice> device = PoliceDevice();
  if (device == nullptr) return;
  std::optional<std::string> guest_xml;
  // No record leaves guest_xml empty, and the dialog shows that there is none. GuestToXml's text
  // is converted to the UTF-8 the dialog expects.
  if (const std::optional<TGuestRecord> record = device->GetGuestRecord()) {
    guest_xml = LocalToUtf8(GuestToXml(*record));
  }
  dialogs.ShowGuestRecord(guest_xml);
}

std::shared_ptr<TDeviceModule> LoadPoliceModule(const std::string& path) {
  return TPoliceModule::Load(path);
}

// Rows are in InterfaceMode order 1, 2, 3, as ModeRows promises. The member row's null load_module
// makes TakesDeviceOptions false, so --device and --device-lib do not apply to it.
constexpr TModeRow kModeRows[] = {
    {1, "doorlock", "KavrinQelt门锁接口", "门锁接口监听服务器已经启动...",
     &TSysOption::DoorlockPortNo, &InstallDoorlockDevice, &DoorlockHandler, &DoorlockOption,
     &DoorlockTest, &LoadDoorlockModule},
    {2, "police", "KavrinQelt公安接口", "公安接口监听服务器已经启动...", &TSysOption::PolicePortNo,
     &InstallPoliceDevice, &PoliceHandler, &PoliceOption, &PoliceTest, &LoadPoliceModule},
    {3, "member", "KavrinQelt会员卡接口", "会员卡接口监听服务器已经启动...",
     &TSysOption::MemberPortNo, &InstallMemberDevice, &MemberHandler, &MemberOption, &MemberTest,
     nullptr},
};

}  // namespace

// A view of a static array, valid for the whole program.
std::span<const TModeRow> ModeRows() { return kModeRows; }

const TModeRow* FindModeRow(int32_t mode) {
  for (const TModeRow& row : kModeRows) {
    // Linear search over the three rows; the first match wins.
    if (row.mode == mode) return &row;
  }
  return nullptr;
}

const TModeRow* FindModeRow(std::string_view name) {
  for (const TModeRow& row : kModeRows) {
    // Exact, case-sensitive match: "Doorlock" gives null.
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Before BeginServing stores a mode the value is 0, which matches no row.
const TModeRow* CurrentModeRow() { return FindModeRow(InterfaceMode.load()); }

}  // namespace kq
