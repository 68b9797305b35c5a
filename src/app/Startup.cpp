#include "app/Startup.h"

#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "app/InterfaceModes.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/CardIssuer.h"
#include "doorlock/DoorlockRecordManager.h"
#include "member/BaseMember.h"
#include "police/BasePolice.h"
#include "shell/InterfaceMode.h"
#include "shell/LogFile.h"
#include "shell/Option.h"
#include "shell/SysOption.h"

namespace kq {

namespace {

// The data directory as an absolute path ending in '/', so that every file
// name (and every message naming one) is a full path.
std::string FullDirectory(const std::string& dir) {
  std::error_code error;
  std::string full = std::filesystem::absolute(dir.empty() ? "." : dir, error).string();
  if (error) full = dir;
  if (full.empty() || full.back() != '/') full += '/';
  return full;
}

const TModeRow& ServedMode(int32_t mode) {
  const TModeRow* row = FindModeRow(mode);
  if (row == nullptr) throw std::invalid_argument("no interface mode " + std::to_string(mode));
  return *row;
}

}  // namespace

TServerProcess::TServerProcess(const StartupOptions& startup_options, TOperatorDialogs* dialogs)
    : options(startup_options),
      dir(FullDirectory(startup_options.data_dir)),
      mode_(&ServedMode(startup_options.mode)) {
  option = std::make_shared<TOption>(dir + "Option.ini");
  option->Load();
  log = std::make_shared<TLogFile>(TLogFile::FileNameFor(dir, std::time(nullptr)));
  store = std::make_shared<TDoorlockRecordManager>(dir, log);
  store->Open();  // a failure is one log line; start-up goes on
  sys_option = std::make_shared<TSysOption>(dir + "Option.ini");
  sys_option->Load();
  issuer = std::make_shared<TCardIssuer>(sys_option, store);

  mode_->install_device(*this, dialogs);
}

TServerProcess::~TServerProcess() {
  if (member_device) member_device->ClosePort();
}

void TServerProcess::BeginServing() {
  InterfaceMode.store(options.mode);
  PublishMemberDevice(member_device);
  PublishDoorlockDevice(doorlock_device);
  PublishPoliceDevice(police_device);
}

HandlerFactory TServerProcess::MakeHandlerFactory() const { return mode_->make_handler(*this); }

int32_t TServerProcess::ListenerPort() const { return (sys_option.get()->*(mode_->port)).Get(); }

}  // namespace kq
