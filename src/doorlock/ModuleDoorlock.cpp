#include "doorlock/ModuleDoorlock.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "shell/LogFile.h"
#include "xml/TextConversion.h"

namespace kq {

namespace {

std::mutex module_log_mutex;
std::shared_ptr<TLogFile> module_log;  // guarded by module_log_mutex

// The loader's message of the last failure, on one line.
std::string LoaderError() {
  const char* reason = ::dlerror();
  std::string text = reason != nullptr ? reason : "unknown reason";
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// The host's write_log: called by module code, possibly from its own
// threads, so nothing may escape it.
void WriteModuleLog(const char* text) {
  if (text == nullptr) return;
  try {
    std::shared_ptr<TLogFile> log;
    {
      std::lock_guard<std::mutex> lock(module_log_mutex);
      log = module_log;
    }
    if (log) log->WriteLog(Utf8ToLogLine(text));
  } catch (...) {
    // The line is dropped, as the log drops entries it cannot write.
  }
}

kq_datetime ToModuleTime(TDateTime value) {
  const TCivilTime civil = value.ToCivil();
  return kq_datetime{civil.year, civil.month, civil.day, civil.hour, civil.minute, civil.second};
}

}  // namespace

std::shared_ptr<TDoorlockModule> TDoorlockModule::Load(const std::string& path) {
  const std::string name = "device module '" + path + "'";
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(name + " cannot be loaded: " + LoaderError());
  // Owned from here on: a failure below unloads the library again.
  std::shared_ptr<TDoorlockModule> module(new TDoorlockModule(path, handle));

  const auto find = [&](auto& function, const char* symbol) {
    ::dlerror();
    void* address = ::dlsym(handle, symbol);
    if (address == nullptr) throw std::runtime_error(name + " lacks " + symbol);
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(address);
  };
  Functions& f = module->functions_;
  // The version first: a module of another version may have other functions.
  find(f.module_version, "kq_doorlock_module_version");
  const int version = f.module_version();
  if (version != KQ_DOORLOCK_MODULE_VERSION) {
    throw std::runtime_error(name + " is version " + std::to_string(version) +
                             ", this server needs version " +
                             std::to_string(KQ_DOORLOCK_MODULE_VERSION));
  }
  find(f.start, "kq_doorlock_start");
  find(f.show_option, "kq_doorlock_show_option");
  find(f.open_port, "kq_doorlock_open_port");
  find(f.beep, "kq_doorlock_beep");
  find(f.close_port, "kq_doorlock_close_port");
  find(f.issue_card, "kq_doorlock_issue_card");
  find(f.read_card, "kq_doorlock_read_card");
  find(f.erase_card, "kq_doorlock_erase_card");
  return module;
}

TDoorlockModule::~TDoorlockModule() { ::dlclose(handle_); }

void TDoorlockModule::Start(const std::string& data_dir) {
  std::call_once(started_, [&] {
    data_dir_ = data_dir.empty() || data_dir.back() != '/' ? data_dir + '/' : data_dir;
    host_.data_dir = data_dir_.c_str();
    host_.write_log = &WriteModuleLog;
    functions_.start(&host_);
  });
}

void TDoorlockModule::SetModuleLog(std::shared_ptr<TLogFile> log) {
  std::lock_guard<std::mutex> lock(module_log_mutex);
  module_log = std::move(log);
}

TModuleDoorlock::TModuleDoorlock(std::shared_ptr<TDoorlockModule> module,
                                 std::shared_ptr<TLogFile> log, const std::string& data_dir)
    : module_(std::move(module)) {
  TDoorlockModule::SetModuleLog(std::move(log));
  module_->Start(data_dir);
}

void TModuleDoorlock::DoShowOption() { module_->functions().show_option(); }

bool TModuleDoorlock::DoOpenPort() { return module_->functions().open_port() != 0; }

bool TModuleDoorlock::DoBeep() { return module_->functions().beep() != 0; }

bool TModuleDoorlock::DoClosePort() { return module_->functions().close_port() != 0; }

bool TModuleDoorlock::DoIssueCard(const std::string& RegisterId, const std::string& BuildingCode,
                                  const std::string& FloorCode, const std::string& RoomNo,
                                  const std::string& GuestName, TDateTime StartTime1,
                                  TDateTime StartTime2, TDateTime EndTime1, TDateTime EndTime2,
                                  bool IsCopy, int64_t& CardNo) {
  const std::string register_id = LocalToUtf8(RegisterId);
  const std::string building = LocalToUtf8(BuildingCode);
  const std::string floor = LocalToUtf8(FloorCode);
  const std::string room = LocalToUtf8(RoomNo);
  const std::string guest = LocalToUtf8(GuestName);
  const kq_datetime start1 = ToModuleTime(StartTime1);
  const kq_datetime start2 = ToModuleTime(StartTime2);
  const kq_datetime end1 = ToModuleTime(EndTime1);
  const kq_datetime end2 = ToModuleTime(EndTime2);
  int64_t card_no = 0;
  const int result = module_->functions().issue_card(
      register_id.c_str(), building.c_str(), floor.c_str(), room.c_str(), guest.c_str(), &start1,
      &start2, &end1, &end2, IsCopy ? 1 : 0, &card_no);
  CardNo = card_no;
  return result != 0;
}

bool TModuleDoorlock::DoReadCard(int64_t& CardNo) {
  int64_t card_no = 0;
  const int result = module_->functions().read_card(&card_no);
  CardNo = card_no;
  return result != 0;
}

bool TModuleDoorlock::DoEraseCard() { return module_->functions().erase_card() != 0; }

}  // namespace kq
