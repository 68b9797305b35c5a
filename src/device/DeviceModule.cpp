#include "device/DeviceModule.h"

#include <stdexcept>
#include <utility>

#include "base/Mutex.h"
#include "log/LogFile.h"
#include "platform/SharedLibrary.h"
#include "text/TextConversion.h"

namespace kq {

namespace {

// The log of the started module, which the host's write_log writes to: the
// C interface gives write_log no context to find it by. Set by Start,
// withdrawn when that module is unloaded.
Mutex started_log_mutex;
std::shared_ptr<TLogFile> started_log GUARDED_BY(started_log_mutex);

// The host's write_log: called by module code, possibly from its own
// threads, so nothing may escape it.
void WriteModuleLog(const char* text) {
  if (text == nullptr) return;
  try {
    std::shared_ptr<TLogFile> log;
    {
      MutexLock lock(&started_log_mutex);
      log = started_log;
    }
    if (log) log->WriteLog(LocalLineFromUtf8(text));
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
    const int found = module_version();
    if (found != version) {
      throw std::runtime_error(ModuleName(path_) + " is version " + std::to_string(found) +
                               ", this server needs version " + std::to_string(version));
    }
  }
}

TDeviceModule::~TDeviceModule() {
  MutexLock lock(&started_log_mutex);
  if (log_ != nullptr && started_log == log_) started_log = nullptr;
}

void* TDeviceModule::Symbol(const char* symbol) const {
  void* address = library_->Symbol(symbol);
  if (address == nullptr) throw std::runtime_error(ModuleName(path_) + " lacks " + symbol);
  return address;
}

void TDeviceModule::Start(void (*start)(const kq_module_host*), const std::string& data_dir,
                          std::shared_ptr<TLogFile> log) {
  std::call_once(started_, [&] {
    log_ = std::move(log);
    {
      MutexLock lock(&started_log_mutex);
      started_log = log_;
    }
    data_dir_ = data_dir.empty() || data_dir.back() != '/' ? data_dir + '/' : data_dir;
    host_.data_dir = data_dir_.c_str();
    host_.write_log = &WriteModuleLog;
    start(&host_);
  });
}

}  // namespace kq
