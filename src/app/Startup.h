// Start-up and shutdown of the server process, shared by the headless and
// the windowed run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "doorlock/RecordStoreChoice.h"
#include "reader/ReaderFactory.h"
#include "shell/MessageHandler.h"
#include "shell/RequestListener.h"

namespace kq {

class TBaseDoorlock;
class TBaseMember;
class TBasePolice;
class TCardIssuer;
class TDeviceModule;
class TDoorlockRecordManager;
class TLogFile;
class TOperatorDialogs;
class TOption;
class TSysOption;
struct TModeRow;

// The device of the door-lock and police modes (--device sim, --device-lib
// FILE).
struct DeviceChoice {
  bool sim = false;
  std::string library_path;               // --device-lib, as given
  std::shared_ptr<TDeviceModule> module;  // loaded by the mode's load_module
};

struct StartupOptions {
  std::string data_dir;  // with or without a trailing '/'
  int32_t mode = 3;      // the InterfaceMode to serve
  ReaderChoice reader;
  DeviceChoice device;
  RecordStoreChoice store = {};  // --store
  // The time a stop gives requests under way (--stop-wait).
  std::chrono::milliseconds stop_wait = TRequestListener::kStopWait;
  // Open connections at which the listener pauses accepting; 0: no limit.
  size_t max_connections = 0;
};

// Owns the long-lived objects of the process. Construction runs the start-up
// steps in order: reader settings (Option.ini) loaded, operation log named
// for today, record store (--store; Client.db by default) opened, system
// settings loaded, then the mode's device: in member-card mode the card
// device when CardTypeName is exactly "Mifare1", with its OpenPort called
// once (result only logged); in the door-lock and police modes the
// simulated or module device when one was chosen.
// Destruction closes and releases the card device (CloseReader); settings
// are never saved here.
//
// The objects are shared_ptrs so that a request thread still running after
// shutdown keeps what it uses alive until it is done.
class TServerProcess {
 public:
  // `dialogs` is the window layer's (null when headless); it must outlive
  // the process object.
  explicit TServerProcess(const StartupOptions& options, TOperatorDialogs* dialogs = nullptr);
  ~TServerProcess();

  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // Sets InterfaceMode and publishes the devices (MemberDevice,
  // DoorlockDevice, PoliceDevice); called once, before the listener starts.
  void BeginServing();

  // The row of the served mode.
  const TModeRow& Mode() const { return *mode_; }
  // The mode's handler for one connection.
  HandlerFactory MakeHandlerFactory() const;
  // The mode's listener: its handlers, the operation log for accept pauses,
  // and the stop wait and connection limit of the options.
  std::unique_ptr<TRequestListener> MakeListener() const;

  // Closes and releases the card device (ClosePort), if any. When a reader
  // operation under way does not end within the stop wait (a hung reader
  // call), logs "读卡器操作未结束，未关闭读卡器" and leaves the reader as
  // it is, so that a stop always completes. A second call finds the reader
  // already released.
  void CloseReader();
  // The mode's listener port from the system settings (not range-checked:
  // StartListener refuses a port outside 1..65535).
  int32_t ListenerPort() const;

  const StartupOptions options;
  const std::string dir;  // the data directory, absolute, ending in '/'
  std::shared_ptr<TOption> option;
  std::shared_ptr<TLogFile> log;
  std::shared_ptr<TDoorlockRecordManager> store;
  std::shared_ptr<TSysOption> sys_option;
  std::shared_ptr<ReaderLibrary> reader;
  std::shared_ptr<TBaseMember> member_device;      // member-card mode, "Mifare1" only
  std::shared_ptr<TBaseDoorlock> doorlock_device;  // door-lock mode with a device option
  std::shared_ptr<TBasePolice> police_device;      // police mode with a device option
  std::shared_ptr<TCardIssuer> issuer;             // the door-lock issue rules

 private:
  const TModeRow* mode_;
};

// The end of a run whose listener has stopped (Deactivate returned or threw).
// When request threads are still running (the stop wait ran out), closes the
// reader (CloseReader) and ends the process at once with `exit_code`, without
// running any destructor, so that a late request never reaches an object
// that shutdown destroyed (the process object's, or those of static
// storage). Returns, doing nothing, when no request is running.
void EndRunIfRequestsRemain(TServerProcess& process, const TRequestListener& listener,
                            int exit_code);

}  // namespace kq
