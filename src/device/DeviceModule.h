// A device module (--device-lib FILE): a shared library that an integrator
// writes against one of the published C interfaces (include/kavrinqelt/),
// loaded at start-up. This is what every kind of module shares: loading,
// the version check, resolving functions, and the host the module is
// started with (its write_log goes to the operation log).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "kavrinqelt/module_host.h"
#include "platform/SharedLibrary.h"

namespace kq {

class TLogFile;

// Thread-safety: construction and Start on one thread (start-up); the
// module's functions are called as the device using them decides.
class TDeviceModule {
 public:
  virtual ~TDeviceModule();  // unloads the library

  TDeviceModule(const TDeviceModule&) = delete;
  TDeviceModule& operator=(const TDeviceModule&) = delete;

  const std::string& path() const { return path_; }

  // Calls `start` with a host offering `data_dir` and a write_log that
  // appends to `log` (GBK, one entry per call; null drops the lines) for as
  // long as this module is loaded. Only the first call reaches the module;
  // later calls do nothing. One module is started per process: the host's
  // write_log is a plain C function with no context, so it reaches the log
  // through the one started module.
  void Start(void (*start)(const kq_module_host*), const std::string& data_dir,
             std::shared_ptr<TLogFile> log);

 protected:
  // Loads `path` (a path containing '/', or a bare file name for the dynamic
  // loader to find; see platform::SharedLibrary) and checks that the function
  // `version_symbol` answers `version`. Throws std::runtime_error with one
  // line naming the file and the problem: "device module 'X' cannot be
  // loaded: <loader's reason>", "device module 'X' lacks <function>",
  // "device module 'X' is version 99, this server needs version 1". Nothing
  // stays loaded after a failure.
  TDeviceModule(std::string path, const char* version_symbol, int version);

  // Sets `function` to the module's function `symbol`. Throws
  // std::runtime_error("device module 'X' lacks <symbol>").
  template <typename Function>
  void Resolve(Function& function, const char* symbol) const {
    function = reinterpret_cast<Function>(Symbol(symbol));
  }

 private:
  void* Symbol(const char* symbol) const;

  const std::string path_;
  std::unique_ptr<platform::SharedLibrary> library_;

  std::once_flag started_;
  // What the module was given at start; kept as long as it is loaded.
  std::string data_dir_;           // written once inside started_
  kq_module_host host_{};          // written once inside started_
  std::shared_ptr<TLogFile> log_;  // written once inside started_, before the host is given out
};

}  // namespace kq
