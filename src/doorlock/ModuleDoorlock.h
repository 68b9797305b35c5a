// A door-lock device module (--device-lib FILE): a lock system's shared
// library written against include/kavrinqelt/doorlock_module.h, and the
// door-lock device that drives it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "doorlock/BaseDoorlock.h"
#include "kavrinqelt/doorlock_module.h"

namespace kq {

class TLogFile;

// A loaded device module: the library handle and its nine functions. The
// library is unloaded when the last reference goes.
//
// Thread-safety: Load may be called from any thread; the functions are the
// module's own (the device below serialises them).
class TDoorlockModule {
 public:
  // The module's functions, typed after the published declarations.
  struct Functions {
    decltype(&kq_doorlock_module_version) module_version = nullptr;
    decltype(&kq_doorlock_start) start = nullptr;
    decltype(&kq_doorlock_show_option) show_option = nullptr;
    decltype(&kq_doorlock_open_port) open_port = nullptr;
    decltype(&kq_doorlock_beep) beep = nullptr;
    decltype(&kq_doorlock_close_port) close_port = nullptr;
    decltype(&kq_doorlock_issue_card) issue_card = nullptr;
    decltype(&kq_doorlock_read_card) read_card = nullptr;
    decltype(&kq_doorlock_erase_card) erase_card = nullptr;
  };

  // Loads `path` (a path containing '/', or a bare file name for the dynamic
  // loader to find) with RTLD_NOW | RTLD_LOCAL, checks its version and
  // resolves every function. Throws std::runtime_error with one line naming
  // the file and the problem: "device module 'X' cannot be loaded: <loader's
  // reason>", "device module 'X' lacks kq_doorlock_erase_card", "device
  // module 'X' is version 99, this server needs version 1". Nothing stays
  // loaded after a failure.
  static std::shared_ptr<TDoorlockModule> Load(const std::string& path);

  ~TDoorlockModule();  // dlclose
  TDoorlockModule(const TDoorlockModule&) = delete;
  TDoorlockModule& operator=(const TDoorlockModule&) = delete;

  // Calls kq_doorlock_start with a host offering `data_dir` and a write_log
  // that appends to the log last set by SetModuleLog. Only the first call
  // reaches the module; later calls do nothing.
  void Start(const std::string& data_dir);

  const std::string& path() const { return path_; }
  const Functions& functions() const { return functions_; }

  // The log that modules' write_log lines go to (GBK, one entry per call);
  // null drops them. Process-wide, because write_log is a plain C function.
  static void SetModuleLog(std::shared_ptr<TLogFile> log);

 private:
  TDoorlockModule(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}

  const std::string path_;
  void* const handle_;
  Functions functions_;  // filled by Load, then read-only

  std::once_flag started_;
  // What the module was given at start; kept as long as it is loaded.
  std::string data_dir_;     // written once inside started_
  kq_doorlock_host host_{};  // written once inside started_
};

// The door-lock device of a loaded module. Texts go to the module as UTF-8,
// date-times as kq_datetime; a module's result other than 0 is success.
// Thread-safety: the base class's (one operation at a time).
class TModuleDoorlock : public TBaseDoorlock {
 public:
  // Makes `log` the module log (SetModuleLog) and starts the module with
  // `data_dir` (see TDoorlockModule::Start). `log` may be null.
  TModuleDoorlock(std::shared_ptr<TDoorlockModule> module, std::shared_ptr<TLogFile> log,
                  const std::string& data_dir);

 protected:
  void DoShowOption() override;
  bool DoOpenPort() override;
  bool DoBeep() override;
  bool DoClosePort() override;
  bool DoIssueCard(const std::string& RegisterId, const std::string& BuildingCode,
                   const std::string& FloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime StartTime1, TDateTime StartTime2,
                   TDateTime EndTime1, TDateTime EndTime2, bool IsCopy, int64_t& CardNo) override;
  bool DoReadCard(int64_t& CardNo) override;
  bool DoEraseCard() override;

 private:
  const std::shared_ptr<TDoorlockModule> module_;
};

}  // namespace kq
