// The police request handler end to end, as the listener calls it, with the
// simulated device (--device sim) and a real operation log in a scratch
// directory. The input up to its first LF is the request line; the bytes
// after it are the device's SimGuest.ini (no bytes: no file, no record), the
// part of the answer that does not come from the peer.
//
// Checks beyond the sanitizers: the handler throws only when the record's
// GenderID is not an integer, and then sends nothing; otherwise it sends one
// PoliceResponse document that the server's own reader loads, holding one
// Guest element with its twelve fields in order (none without a record),
// which read back as the record's values (as far as text survives the trip:
// control characters become "?", bytes that are not GBK "?", and a value of
// blanks alone reads as empty; values holding CR are not compared).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "log/LogFile.h"
#include "police/PoliceMessageHandler.h"
#include "police/SimPolice.h"
#include "text/IntegerSyntax.h"
#include "text/TextConversion.h"

namespace kq::fuzz {
namespace {

struct Environment {
  ScratchDir dir;
  std::shared_ptr<TLogFile> log = std::make_shared<TLogFile>(dir.File("20240102.LOG"));
  std::shared_ptr<TSimPolice> device = std::make_shared<TSimPolice>(dir.path(), log);
  Every log_reset{5000};
};

Environment& Env() {
  static Environment environment;
  return environment;
}

// `value` as a reader of the response reads it back; nullopt when it holds
// CR (whose trimming rules are not modelled here).
std::optional<std::string> ReadBack(const std::string& value) {
  if (value.find('\r') != std::string::npos) return std::nullopt;
  std::string text = value;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') c = '?';
  }
  text = ToLocalText(FromLocalText(text));
  for (const char c : text) {
    if (c != ' ' && c != '\t') return text;
  }
  return std::string();
}

void CheckValues(const TXmlNode& guest, const TGuestRecord& record, std::string_view input) {
  const std::string salutation =
      std::to_string(static_cast<int64_t>(*ParseInteger(record.GenderID.bytes())) + 1);
  const std::string values[] = {record.RoomNo.bytes(),
                                record.EnterTime.bytes(),
                                "11",
                                record.IdCardNo.bytes(),
                                record.Name.bytes(),
                                record.Nationality.bytes(),
                                record.GenderID.bytes(),
                                salutation,
                                record.CountryCode.bytes(),
                                record.ProvinceCode.bytes(),
                                record.Address.bytes(),
                                record.Birthday.bytes()};
  for (int i = 0; i < 12; ++i) {
    const std::optional<std::string> expected = ReadBack(values[i]);
    const std::string read = guest.Child(i)->TextValue();
    if (expected && read != *expected) {
      Fail(guest.Child(i)->name() + " reads back as '" + read + "', not '" + *expected + "'",
           input);
    }
  }
}

}  // namespace
}  // namespace kq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kq;
  using namespace kq::fuzz;
  Environment& env = Env();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string line;
  std::string_view guest_file;
  if (!RequestLine(input, &line, &guest_file)) return 0;
  if (env.log_reset.Due()) RemoveFile(env.log->FileName);
  if (guest_file.empty()) {
    RemoveFile(env.device->GuestPath());
  } else {
    WriteWholeFile(env.device->GuestPath(), guest_file);
  }

  const std::optional<TGuestRecord> record = env.device->GetGuestRecord();
  const bool answers = !record || ParseInteger(record->GenderID.bytes()).has_value();

  TPoliceMessageHandler handler(env.log, env.device, false);
  const std::unique_ptr<CapturedConnection> connection = RunHandler(handler, line);
  const std::unique_ptr<TXmlDocument> response = LoadFramedResponse(*connection, input);
  if (!answers) {
    if (response) Fail("answered a record whose GenderID is not an integer", input);
    return 0;
  }
  if (!response) Fail("no answer", input);
  const TXmlNode& root = *response->RootElement();
  if (!record) {
    CheckElement(root, "PoliceResponse", {}, input);
    return 0;
  }
  CheckElement(root, "PoliceResponse", {"Guest"}, input);
  CheckElement(*root.Child(0), "Guest",
               {"RoomNo", "EnterTime", "IdCardTypeID", "IdCardNo", "Name", "Nationality",
                "GenderID", "SalutationID", "CountryCode", "ProvinceCode", "Address", "Birthday"},
               input);
  CheckValues(*root.Child(0), *record, input);
  return 0;
}
