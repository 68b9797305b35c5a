/*
 * Opens a device module as a shared library and refuses it unless its version function reports
 * exactly the required version. It hands the module a host table whose write_log feeds the current
 * module log. That log is one process-wide shared_ptr behind a mutex, so SetModuleLog may replace
 * it at any time, for every module at once. Start fills the host table and calls the module's
 * start function at most once per object.
 */
#include "shell/DeviceModule.h"

#include <stdexcept>
#include <utility>

#include "platform/SharedLibrary.h"
#include "shell/LogFile.h"
#include "shell/Mutex.h"
#include "xml/TextConversion.h"

namespace kq {

namespace {

Mutex module_log_mutex;
std::shared_ptr<TLogFile> module_log GUARDED_BY(module_log_mutex);

// The host's write_log: called by module code, possibly from its own
// threads, so nothing may escape it.
void WriteModuleLog(const char* text) {
  // A null text is dropped rather than passed to the conversion.
  if (text == nullptr) return;
  try {
    std::shared_ptr<TLogFile> log;
    {
      MutexLock lock(&module_log_mutex);
      // The pointer is copied under the lock and written to after it. A slow write then never
      // holds the mutex, and a log swapped out by SetModuleLog stays alive until this write ends.
      log = module_log;
    }
    if (log) log->WriteLog(Utf8ToLogLine(text));
  } catch (...) {
    // The line is dropped, as the log drops entries it cannot write.
  }
}

std::string ModuleName(const std::string& path) { return "device module '" + path + "'"; }

}  // namespace

TDeviceModule::TDeviceModule(std::string path, const char* version_symbol, int version)
    : path_(std::move(path)) {
  std::string reason;
  library_ = platform::SharedLibrary::Open(path_, &reason);
  if (library_ == nullptr) {
    throw std::runtime_error(ModuleName(path_) + " cannot be loaded: " + reason);
  }
  {
    int (*module_version)() = nullptr;
    Resolve(module_version, version_symbol);
    // The versions must be equal, not merely newer: a module reporting 3 is refused by a server
    // needing 2, as one reporting 1 is.
    const int found = module_version();
    if (found != version) {
      throw std::runtime_error(ModuleName(path_) + " is version " + std::to_string(found) +
                               ", this server needs version " + std::to_string(version));
    }
  }
}

TDeviceModule::~TDeviceModule() = default;

void* TDeviceModule::Symbol(const char* symbol) const {
  void* address = library_->Symbol(symbol);
  if (address == nullptr) throw std::runtime_error(ModuleName(path_) + " lacks " + symbol);
  return address;
}

void TDeviceModule::Start(void (*start)(const kq_module_host*), const std::string& data_dir) {
  std::call_once(started_, [&] {
    // A '/' is appended unless one is already there: "" gives "/", "data" gives "data/", and
    // "data/" stays as it is.
    data_dir_ = data_dir.empty() || data_dir.back() != '/' ? data_dir + '/' : data_dir;
    // host_.data_dir points into the member data_dir_, so data_dir_ must not be changed afterwards
    // while the module may read it.
    host_.data_dir = data_dir_.c_str();
    host_.write_log = &WriteModuleLog;
    // If start throws, std::call_once leaves the flag unset, so a later Start retries with freshly
    // set fields.
    start(&host_);
  });
}

void TDeviceModule::SetModuleLog(std::shared_ptr<TLogFile> log) {
  MutexLock lock(&module_log_mutex);
  module_log = std::move(log);
}

}  // namespace kq
