// The simulated police device (--device sim): the guest record is read from
// SimGuest.ini in the data directory, afresh on every call, so it can be
// edited while the server runs:
//
//     [Guest]
//     RoomNo=0101
//     EnterTime=2024-03-01 10:15:00
//     IdCardNo=110101199001011234
//     Name=张三
//     Nationality=汉
//     GenderID=1
//     CountryCode=CHN
//     ProvinceCode=11
//     Address=北京市东城区
//     Birthday=1990-01-01
//
// GBK text, like every other file the server reads; keys as in the settings
// file (names without regard to case, values trimmed and unquoted). No file
// means no record; a missing key is an empty field. A file that exists but
// cannot be read gives no record and one log line.
//
// Thread-safety: the base class's (one GetGuestRecord at a time).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "police/BasePolice.h"

namespace kq {

class TLogFile;

class TSimPolice : public TBasePolice {
 public:
  static constexpr const char* GuestFileName = "SimGuest.ini";

  // `data_dir` ends with '/' (added when missing); `log` may be null.
  TSimPolice(std::string data_dir, std::shared_ptr<TLogFile> log);

  const std::string& GuestPath() const { return path_; }

 protected:
  std::optional<TGuestRecord> DoGetGuestRecord() override;

 private:
  const std::string path_;
  const std::shared_ptr<TLogFile> log_;
};

}  // namespace kq
