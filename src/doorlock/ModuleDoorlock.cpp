/*
 * Wraps a loaded door-lock shared library: TDoorlockModule resolves the library's entry points
 * once at construction, and TModuleDoorlock forwards each device operation to them. Before each
 * call, texts are converted from local text to UTF-8 and date-times to kq_datetime fields; a
 * nonzero return counts as success.
 */
#include "doorlock/ModuleDoorlock.h"

#include <utility>

#include "log/LogFile.h"
#include "text/Utf8Text.h"

namespace kq {

namespace {

// Splits the date-time into civil fields in the order kq_datetime's aggregate initializer takes
// them: year, month, day, hour, minute, second.
kq_datetime ToModuleTime(TDateTime value) {
  const TCivilTime civil = value.ToCivil();
  return kq_datetime{civil.year, civil.month, civil.day, civil.hour, civil.minute, civil.second};
}

}  // namespace

// Built with new because the constructor is private, which std::make_shared cannot reach.
std::shared_ptr<TDoorlockModule> TDoorlockModule::Load(const std::string& path) {
  return std::shared_ptr<TDoorlockModule>(new TDoorlockModule(path));
}

// The base class gets the version symbol and expected version before any function is resolved
// here, so a mismatched module fails first.
TDoorlockModule::TDoorlockModule(const std::string& path)
    : TDeviceModule(path, "kq_doorlock_module_version", KQ_DOORLOCK_MODULE_VERSION) {
  Resolve(functions_.start, "kq_doorlock_start");
  Resolve(functions_.show_option, "kq_doorlock_show_option");
  Resolve(functions_.open_port, "kq_doorlock_open_port");
  Resolve(functions_.beep, "kq_doorlock_beep");
  Resolve(functions_.close_port, "kq_doorlock_close_port");
  Resolve(functions_.issue_card, "kq_doorlock_issue_card");
  Resolve(functions_.read_card, "kq_doorlock_read_card");
  Resolve(functions_.erase_card, "kq_doorlock_erase_card");
}

TModuleDoorlock::TModuleDoorlock(std::shared_ptr<TDoorlockModule> module,
                                 std::shared_ptr<TLogFile> log, const std::string& data_dir)
    : module_(std::move(module)) {
  module_->Start(module_->functions().start, data_dir, std::move(log));
}

void TModuleDoorlock::DoShowOption() { module_->functions().show_option(); }

bool TModuleDoorlock::DoOpenPort() { return module_->functions().open_port() != 0; }

bool TModuleDoorlock::DoBeep() { return module_->functions().beep() != 0; }

bool TModuleDoorlock::DoClosePort() { return module_->functions().close_port() != 0; }

// The converted texts stay alive as locals, so the c_str pointers passed to the module remain
// valid for the whole call.
bool TModuleDoorlock::DoIssueCard(const TDoorlockCard& card, int64_t& CardNo) {
  const Utf8Text register_id = Utf8FromLocal(card.RegisterId);
  const Utf8Text building = Utf8FromLocal(card.BuildingCode);
  const Utf8Text floor = Utf8FromLocal(card.FloorCode);
  const Utf8Text room = Utf8FromLocal(card.RoomNo);
  const Utf8Text guest = Utf8FromLocal(card.GuestName);
  const kq_datetime start1 = ToModuleTime(card.StartTime1);
  const kq_datetime start2 = ToModuleTime(card.StartTime2);
  const kq_datetime end1 = ToModuleTime(card.EndTime1);
  const kq_datetime end2 = ToModuleTime(card.EndTime2);
  int64_t card_no = 0;
  const int result = module_->functions().issue_card(
      register_id.bytes().c_str(), building.bytes().c_str(), floor.bytes().c_str(),
      room.bytes().c_str(), guest.bytes().c_str(), &start1, &start2, &end1, &end2,
      card.IsCopy ? 1 : 0, &card_no);
  // The card number is copied out whatever the result, so on failure CardNo holds what the module
  // left there, or 0 when it wrote nothing.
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
