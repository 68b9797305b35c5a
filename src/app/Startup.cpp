/*
 * Builds the state a run serves from and handles its end. The constructor makes an absolute data
 * directory, loads Option.ini as user and system settings, and opens the day's log and the record
 * store. It then makes the card issuer from the system settings and store, and lets the mode row
 * install its device last, since devices take the settings, log and directory. BeginServing then
 * publishes the mode and devices to the process-wide state that handlers and commands read.
 */
#include "app/Startup.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "app/InterfaceModes.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/CardIssuer.h"
#include "doorlock/DoorlockRecordManager.h"
#include "doorlock/RecordStoreChoice.h"
#include "member/BaseMember.h"
#include "police/BasePolice.h"
#include "shell/InterfaceMode.h"
#include "shell/LogFile.h"
#include "shell/Option.h"
#include "shell/SysOption.h"
#include "xml/TextConversion.h"

namespace kq {

namespace {

// The data directory as an absolute path ending in '/', so that every file
// name (and every message naming one) is a full path.
std::string FullDirectory(const std::string& dir) {
  std::error_code error;
  // An empty directory means the current one; if absolute fails, the given text is kept. Example:
  // "data" with working directory "/srv" gives "/srv/data/".
  std::string full = std::filesystem::absolute(dir.empty() ? "." : dir, error).string();
  if (error) full = dir;
  if (full.empty() || full.back() != '/') full += '/';
  return full;
}

const TModeRow& ServedMode(int32_t mode) {
  const TModeRow* row = FindModeRow(mode);
  // Example: mode 0 throws here, so no process is built for a value that is no mode.
  if (row == nullptr) throw std::invalid_argument("no interface mode " + std::to_string(mode));
  return *row;
}

}  // namespace

TServerProcess::TServerProcess(const StartupOptions& startup_options, TOperatorDialogs* dialogs)
    : options(startup_options),
      dir(FullDirectory(startup_options.data_dir)),
      mode_(&ServedMode(startup_options.mode)) {
  PrepareLocalText();
  option = std::make_shared<TOption>(dir + "Option.ini");
  option->Load();
  log = std::make_shared<TLogFile>(TLogFile::FileNameFor(dir, std::time(nullptr)));
  store = MakeRecordStore(options.store, dir, log);
  store->Open();  // a failure is one log line; start-up goes on
  sys_option = std::make_shared<TSysOption>(dir + "Option.ini");
  sys_option->Load();
  // Made only after both its inputs exist.
  issuer = std::make_shared<TCardIssuer>(sys_option, store);

  mode_->install_device(*this, dialogs);
}

TServerProcess::~TServerProcess() { CloseReader(); }

void TServerProcess::CloseReader() {
  if (!member_device) return;
  // The wait is bounded by stop_wait. If it runs out, the port is left open and only a log line
  // records it.
  if (!member_device->ClosePortWithin(options.stop_wait)) {
    log->WriteLog(Utf8ToLocal("读卡器操作未结束，未关闭读卡器"));
  }
}

void TServerProcess::BeginServing() {
  InterfaceMode.store(options.mode);
  PublishMemberDevice(member_device);
  PublishDoorlockDevice(doorlock_device);
  PublishPoliceDevice(police_device);
}

HandlerFactory TServerProcess::MakeHandlerFactory() const { return mode_->make_handler(*this); }

std::unique_ptr<TRequestListener> TServerProcess::MakeListener() const {
  return std::make_unique<TRequestListener>(
      MakeHandlerFactory(),
      TRequestListener::Options{log, options.stop_wait, options.max_connections});
}

int32_t TServerProcess::ListenerPort() const { return (sys_option.get()->*(mode_->port)).Get(); }

void EndRunIfRequestsRemain(TServerProcess& process, const TRequestListener& listener,
                            int exit_code) {
  // With no request still running, the normal shutdown goes on.
  if (listener.ActiveRequests() == 0) return;
  process.CloseReader();
  // _Exit runs no destructors or exit handlers, so all C output streams are flushed first, or
  // buffered stdout and stderr lines would be lost.
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

}  // namespace kq
