// A door-lock device module (--device-lib FILE): a lock system's shared
// library written against include/kavrinqelt/doorlock_module.h, and the
// door-lock device that drives it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/DeviceModule.h"
#include "doorlock/BaseDoorlock.h"
#include "kavrinqelt/doorlock_module.h"

namespace kq {

class TLogFile;

// A loaded door-lock device module and its functions.
class TDoorlockModule : public TDeviceModule {
 public:
  // The module's functions, typed after the published declarations.
  struct Functions {
    decltype(&kq_doorlock_start) start = nullptr;
    decltype(&kq_doorlock_show_option) show_option = nullptr;
    decltype(&kq_doorlock_open_port) open_port = nullptr;
    decltype(&kq_doorlock_beep) beep = nullptr;
    decltype(&kq_doorlock_close_port) close_port = nullptr;
    decltype(&kq_doorlock_issue_card) issue_card = nullptr;
    decltype(&kq_doorlock_read_card) read_card = nullptr;
    decltype(&kq_doorlock_erase_card) erase_card = nullptr;
  };

  // Loads `path`, checks kq_doorlock_module_version against
  // KQ_DOORLOCK_MODULE_VERSION first (a module of another version may have
  // other functions), then resolves every function. Throws what
  // TDeviceModule throws, one line naming the file and the problem.
  static std::shared_ptr<TDoorlockModule> Load(const std::string& path);

  const Functions& functions() const { return functions_; }

 private:
  explicit TDoorlockModule(const std::string& path);

  Functions functions_;  // filled by the constructor, then read-only
};

// The door-lock device of a loaded module. Texts go to the module as UTF-8,
// date-times as kq_datetime; a module's result other than 0 is success.
// Thread-safety: the base class's (one operation at a time).
class TModuleDoorlock : public TBaseDoorlock {
 public:
  // Starts the module with its write_log going to `log`, and with
  // `data_dir` (see TDeviceModule::Start). `log` may be null.
  TModuleDoorlock(std::shared_ptr<TDoorlockModule> module, std::shared_ptr<TLogFile> log,
                  const std::string& data_dir);

 protected:
  void DoShowOption() override;
  bool DoOpenPort() override;
  bool DoBeep() override;
  bool DoClosePort() override;
  bool DoIssueCard(const TDoorlockCard& card, int64_t& CardNo) override;
  bool DoReadCard(int64_t& CardNo) override;
  bool DoEraseCard() override;

 private:
  const std::shared_ptr<TDoorlockModule> module_;
};

}  // namespace kq
