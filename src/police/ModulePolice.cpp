/*
 * Loads a police device module and resolves its three entry points by name. It also adapts the
 * module's C record to TGuestRecord. TModulePolice starts the module once when constructed, then
 * forwards ShowOption and GetGuestRecord to the resolved functions, converting each UTF-8 field to
 * GBK.
 */
#include "police/ModulePolice.h"

#include <utility>

#include "log/LogFile.h"
#include "text/TextConversion.h"

namespace kq {

namespace {

// One field of the module's record as GBK text; a null field is empty.
LocalText FieldToLocal(const char* field) {
  // A module may leave any field NULL; such a field becomes empty text instead of reaching
  // ForeignUtf8ToLocal.
  return LocalText(field == nullptr ? std::string() : ForeignUtf8ToLocal(field));
}

}  // namespace

std::shared_ptr<TPoliceModule> TPoliceModule::Load(const std::string& path) {
  // Built with new because the constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<TPoliceModule>(new TPoliceModule(path));
}

TPoliceModule::TPoliceModule(const std::string& path)
    : TDeviceModule(path, "kq_police_module_version", KQ_POLICE_MODULE_VERSION) {
  // The base constructor has already checked the module version before these lookups run, so names
  // are resolved only in a module of the expected version.
  Resolve(functions_.start, "kq_police_start");
  Resolve(functions_.show_option, "kq_police_show_option");
  Resolve(functions_.get_guest_record, "kq_police_get_guest_record");
}

TModulePolice::TModulePolice(std::shared_ptr<TPoliceModule> module, std::shared_ptr<TLogFile> log,
                             const std::string& data_dir)
    : module_(std::move(module)) {
  module_->Start(module_->functions().start, data_dir, std::move(log));
}

void TModulePolice::DoShowOption() { module_->functions().show_option(); }

std::optional<TGuestRecord> TModulePolice::DoGetGuestRecord() {
  // Zero-initialised so that every field pointer starts NULL before the module fills it.
  kq_guest_record found{};
  if (module_->functions().get_guest_record(&found) == 0) return std::nullopt;
  TGuestRecord record;
  record.RoomNo = FieldToLocal(found.room_no);
  record.EnterTime = FieldToLocal(found.enter_time);
  record.IdCardNo = FieldToLocal(found.id_card_no);
  record.Name = FieldToLocal(found.name);
  record.Nationality = FieldToLocal(found.nationality);
  record.GenderID = FieldToLocal(found.gender_id);
  record.CountryCode = FieldToLocal(found.country_code);
  record.ProvinceCode = FieldToLocal(found.province_code);
  record.Address = FieldToLocal(found.address);
  record.Birthday = FieldToLocal(found.birthday);
  return record;
}

}  // namespace kq
