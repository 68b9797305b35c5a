// Start-up and shutdown of the server process, shared by the headless and
// the windowed run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "reader/ReaderFactory.h"
#include "shell/MessageHandler.h"

namespace kq {

class TBaseMember;
class TLogFile;
class TOption;
class TSysOption;

struct StartupOptions {
  std::string data_dir;  // with or without a trailing '/'
  int32_t mode = 3;      // the InterfaceMode to serve
  ReaderChoice reader;
};

// Owns the long-lived objects of the process. Construction runs the start-up
// steps in order: reader settings (Option.ini) loaded, operation log named
// for today, system settings loaded, the member-card device created when
// CardTypeName is exactly "Mifare1" and its OpenPort called once (result only
// logged). Destruction closes and releases the device (ClosePort); settings
// are never saved here.
//
// The objects are shared_ptrs so that a request thread still running after
// shutdown keeps what it uses alive until it is done.
class TServerProcess {
 public:
  // `show_option` shows the reader settings dialog (window layer); may be empty.
  explicit TServerProcess(const StartupOptions& options,
                          std::function<void(TOption&)> show_option = {});
  ~TServerProcess();

  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // Sets InterfaceMode and publishes the device as MemberDevice; called once,
  // before the listener starts (RunMainWindow's first steps).
  void BeginServing();

  // The handler of the current InterfaceMode for one connection.
  HandlerFactory MakeHandlerFactory() const;

  // The mode's listener port from the system settings (not range-checked:
  // StartListener refuses a port outside 1..65535).
  int32_t ListenerPort() const;

  const StartupOptions options;
  std::shared_ptr<TOption> option;
  std::shared_ptr<TLogFile> log;
  std::shared_ptr<TSysOption> sys_option;
  std::shared_ptr<ReaderLibrary> reader;
  std::shared_ptr<TBaseMember> device;  // null unless CardTypeName is "Mifare1"
};

}  // namespace kq
