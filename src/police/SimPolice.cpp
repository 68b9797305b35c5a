/*
 * Reads the simulated guest record from the INI file at path_ on each call and copies the ten keys
 * of its Guest section into the record's fields.
 */
#include "police/SimPolice.h"

#include <cerrno>
#include <exception>
#include <utility>

#include "log/LogFile.h"
#include "platform/Files.h"
#include "settings/IniFile.h"
#include "text/TextConversion.h"

namespace kq {

namespace {

constexpr const char* kSection = "Guest";

std::string WithSlash(std::string dir) {
  // Appends '/' unless it is already there: "data" becomes "data/", and an empty directory becomes
  // "/".
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

TSimPolice::TSimPolice(std::string data_dir, std::shared_ptr<TLogFile> log)
    : path_(WithSlash(std::move(data_dir)) + GuestFileName), log_(std::move(log)) {}

std::optional<TGuestRecord> TSimPolice::DoGetGuestRecord() {
  platform::FileStatus info;
  // Only a missing file means no record; any other status failure goes on to the read, whose error
  // is logged.
  if (!platform::StatusOf(path_, &info) && errno == ENOENT) return std::nullopt;
  IniFile file;
  try {
    file = IniFile::Read(path_);
  } catch (const std::exception& error) {
    if (log_) log_->WriteLog(LocalFromUtf8("模拟公安设备: ") + LocalLineFromUtf8(error.what()));
    return std::nullopt;
  }
  // GBK, like every file the server reads.
  const auto field = [&](const char* key) { return LocalText(file.ReadString(kSection, key, "")); };
  TGuestRecord record;
  record.RoomNo = field("RoomNo");
  record.EnterTime = field("EnterTime");
  record.IdCardNo = field("IdCardNo");
  record.Name = field("Name");
  record.Nationality = field("Nationality");
  record.GenderID = field("GenderID");
  record.CountryCode = field("CountryCode");
  record.ProvinceCode = field("ProvinceCode");
  record.Address = field("Address");
  record.Birthday = field("Birthday");
  return record;
}

}  // namespace kq
