// A police device module (--device-lib FILE): a guest identity reader's
// shared library written against include/kavrinqelt/police_module.h, and the
// police device that drives it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "device/DeviceModule.h"
#include "kavrinqelt/police_module.h"
#include "police/BasePolice.h"

namespace kq {

class TLogFile;

// A loaded police device module and its functions.
class TPoliceModule : public TDeviceModule {
 public:
  // The module's functions, typed after the published declarations.
  struct Functions {
    decltype(&kq_police_start) start = nullptr;
    decltype(&kq_police_show_option) show_option = nullptr;
    decltype(&kq_police_get_guest_record) get_guest_record = nullptr;
  };

  // Loads `path`, checks kq_police_module_version against
  // KQ_POLICE_MODULE_VERSION first (a module of another version may have
  // other functions), then resolves every function. Throws what
  // TDeviceModule throws, one line naming the file and the problem.
  static std::shared_ptr<TPoliceModule> Load(const std::string& path);

  const Functions& functions() const { return functions_; }

 private:
  explicit TPoliceModule(const std::string& path);

  Functions functions_;  // filled by the constructor, then read-only
};

// The police device of a loaded module. The module's UTF-8 record fields
// become GBK text; a field the module leaves NULL is empty. A field that is
// not valid UTF-8 keeps its ASCII bytes and gets "?" for every other byte,
// so a module's wrong encoding never yields bytes that are not GBK.
// Thread-safety: the base class's (one GetGuestRecord at a time;
// ShowOption on the user-interface thread).
class TModulePolice : public TBasePolice {
 public:
  // Starts the module with its write_log going to `log`, and with
  // `data_dir` (see TDeviceModule::Start). `log` may be null.
  TModulePolice(std::shared_ptr<TPoliceModule> module, std::shared_ptr<TLogFile> log,
                const std::string& data_dir);

 protected:
  void DoShowOption() override;
  // Calls kq_police_get_guest_record with every field NULL; a result of 0
  // is no record, any other result a record, copied before returning (the
  // module's strings are only valid until its next call).
  std::optional<TGuestRecord> DoGetGuestRecord() override;

 private:
  const std::shared_ptr<TPoliceModule> module_;
};

}  // namespace kq
