// The door-lock request handler end to end, as the listener calls it: the
// request line (the input up to its first LF) goes to TDoorlockMessageHandler
// with the simulated encoder (--device sim), a real record store Client.db
// and a real operation log, all in a scratch directory. Each input is run
// twice: with the record store off, and with UseNativeDoorlockDb and
// SaveDoorlockRecord on and both delays set.
//
// The files that grow (log, journal of the encoder, Client.db) are made
// afresh every few thousand runs.
//
// Checks beyond the sanitizers: only the exceptions the handler's contract
// allows, and before the response; a response is one write of a DoorResponse
// document the server's own reader loads, with its four fields in order and
// result code 200 or 500. And the work itself, followed in a model of the
// simulated encoder: an issue request that reads well gets the next card
// number, which then lies on the encoder; a read answers the card on the
// encoder, an erase takes it away, both fail when there is none; with the
// record store on, each issue adds one journal row holding the request's
// texts and times as the handler read them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "FuzzSupport.h"
#include "doorlock/CardIssuer.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "doorlock/SimDoorlock.h"
#include "doorlock/SqliteRecordStore.h"
#include "log/LogFile.h"
#include "net/XmlRequest.h"
#include "settings/SysOption.h"
#include "text/DateTime.h"
#include "text/TextConversion.h"
#include "xml/XmlError.h"

namespace kq::fuzz {
namespace {

const ScratchDir& Dir() {
  static const ScratchDir dir;
  return dir;
}

std::shared_ptr<TSysOption> Settings(const std::string& name, std::string_view text) {
  const std::string path = Dir().File(name);
  WriteWholeFile(path, text);
  auto settings = std::make_shared<TSysOption>(path);
  settings->Load();
  return settings;
}

// Everything a handler is made from; made afresh, with its files, by Reset.
struct Environment {
  std::shared_ptr<TLogFile> log = std::make_shared<TLogFile>(Dir().File("20240102.LOG"));
  std::shared_ptr<TSqliteRecordStore> store =
      std::make_shared<TSqliteRecordStore>(Dir().path(), log);
  std::shared_ptr<TSimDoorlock> device = std::make_shared<TSimDoorlock>(Dir().path(), log);
  std::shared_ptr<TSysOption> plain = Settings("Plain.ini", "");
  std::shared_ptr<TSysOption> native =
      Settings("Native.ini",
               "[DoorlockOption]\nUseNativeDoorlockDb=1\nSaveDoorlockRecord=1\n"
               "DelayMinutes=15\nDelayMinutes2=30\n");
  std::shared_ptr<TCardIssuer> plain_issuer = std::make_shared<TCardIssuer>(plain, store);
  std::shared_ptr<TCardIssuer> native_issuer = std::make_shared<TCardIssuer>(native, store);
  // The model of the encoder: its state file is absent at first.
  int64_t last_card = 0;
  int64_t on_encoder = 0;
  sqlite3* reader = nullptr;  // a second connection to Client.db, to look at the journal

  Environment() {
    store->Open();
    if (sqlite3_open_v2(store->DatabasePath.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
      Fail("cannot open " + store->DatabasePath);
    }
  }
  ~Environment() { sqlite3_close(reader); }
};

std::unique_ptr<Environment>& Env() {
  static std::unique_ptr<Environment> environment;
  return environment;
}

void Reset() {
  Env().reset();
  for (const char* name : {"20240102.LOG", "Client.db", "Client.db-journal",
                           TSimDoorlock::JournalFileName, TSimDoorlock::StateFileName}) {
    RemoveFile(Dir().File(name));
  }
  Env() = std::make_unique<Environment>();
}

// An issue request as the handler reads it; nullopt when it stops before
// the device (a missing child, a date and time that does not convert).
struct Issue {
  std::string register_id, room_key, guest;
  TDateTime check_in, check_out;
};

std::optional<Issue> ReadIssue(const TXmlNode& root, const TSysOption& settings) {
  try {
    const auto text = [&](int index) { return RequiredChild(root, index).TextValue(); };
    Issue issue;
    issue.register_id = text(1);
    issue.room_key = text(2) + text(3) + text(4);
    issue.guest = text(5);
    issue.check_in = StrToDateTime(text(6) + " " + text(7))
                         .AddMinutes(-static_cast<int64_t>(settings.DelayMinutes.Get()));
    issue.check_out =
        StrToDateTime(text(8) + " " + text(9)).AddMinutes(settings.DelayMinutes2.Get());
    text(10);
    return issue;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::string Column(sqlite3_stmt* statement, int column) {
  const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return std::string(text ? text : "",
                     static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// The journal's row count and its last row: RegisterId, CardNo, RoomNo,
// CheckInTime, CheckOutTime, GuestName.
std::pair<int64_t, std::vector<std::string>> Journal(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  const char* query =
      "select (select count(*) from T_IssueCardRecord), RegisterId, CardNo, RoomNo, CheckInTime, "
      "CheckOutTime, GuestName from T_IssueCardRecord order by rowid desc limit 1";
  if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) != SQLITE_OK) {
    Fail(std::string("cannot read the journal: ") + sqlite3_errmsg(db));
  }
  std::pair<int64_t, std::vector<std::string>> result{0, {}};
  if (sqlite3_step(statement) == SQLITE_ROW) {
    result.first = sqlite3_column_int64(statement, 0);
    for (int column = 1; column <= 6; ++column) result.second.push_back(Column(statement, column));
  }
  sqlite3_finalize(statement);
  return result;
}

void CheckWork(Environment& env, const TSysOption& settings, int64_t journal_rows,
               const TXmlNode* response, const std::string& line) {
  std::string type;
  std::optional<Issue> issue;
  try {
    const TRequestDocument document(nullptr, Utf8View(line));
    type = document.Type();
    if (type == "IssueCard") issue = ReadIssue(document.Root(), settings);
  } catch (const XmlError&) {
  }
  const bool answered = type == "ReadCard" || type == "EraseCard" || (type == "IssueCard" && issue);
  if (answered != (response != nullptr)) {
    Fail(answered ? "no answer to a request of type " + type : "answered a request of type " + type,
         line);
  }
  if (!answered) return;
  const bool ok = response->Child(1)->TextValue() == "200";
  const std::string card_no = response->Child(3)->TextValue();
  if (type == "IssueCard") {
    if (!ok || card_no != std::to_string(env.last_card + 1)) {
      Fail("issue answered " + card_no + " after card " + std::to_string(env.last_card), line);
    }
    env.on_encoder = ++env.last_card;
    if (!settings.SaveDoorlockRecord.Get()) return;
    const auto [rows, last] = Journal(env.reader);
    const std::vector<std::string> expected = {
        LocalToUtf8(issue->register_id),  card_no,
        LocalToUtf8(issue->room_key),     FormatDateTime(issue->check_in),
        FormatDateTime(issue->check_out), LocalToUtf8(issue->guest)};
    if (rows != journal_rows + 1 || last != expected) {
      Fail("the journal does not hold the issue as the request gave it", line);
    }
    return;
  }
  const int64_t expected_card = type == "ReadCard" && env.on_encoder != 0 ? env.on_encoder : 0;
  if (ok != (env.on_encoder != 0) || card_no != std::to_string(expected_card)) {
    Fail(type + " answered " + (ok ? "200 " : "500 ") + card_no + " with card " +
             std::to_string(env.on_encoder) + " on the encoder",
         line);
  }
  if (type == "EraseCard" && ok) env.on_encoder = 0;
}

std::unique_ptr<TXmlDocument> CheckResponse(const CapturedConnection& connection,
                                            const std::string& line) {
  std::unique_ptr<TXmlDocument> response = LoadFramedResponse(connection, line);
  if (!response) return response;
  const TXmlNode& root = *response->RootElement();
  CheckElement(root, "DoorResponse", {"RequestID", "ResultCode", "ResultMessage", "CardNo"}, line);
  const std::string code = root.Child(1)->TextValue();
  if (code != "200" && code != "500") Fail("result code " + code, line);
  return response;
}

}  // namespace
}  // namespace kq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kq;
  using namespace kq::fuzz;
  static Every reset(5000);
  if (!Env() || reset.Due()) Reset();
  Environment& env = *Env();
  std::string line;
  if (!RequestLine(std::string_view(reinterpret_cast<const char*>(data), size), &line)) return 0;

  for (const auto& issuer : {env.plain_issuer, env.native_issuer}) {
    const auto& settings = issuer == env.plain_issuer ? env.plain : env.native;
    const int64_t journal_rows = settings->SaveDoorlockRecord.Get() ? Journal(env.reader).first : 0;
    TDoorlockMessageHandler handler(env.log, settings, issuer, env.device);
    const std::unique_ptr<TXmlDocument> response = CheckResponse(*RunHandler(handler, line), line);
    CheckWork(env, *settings, journal_rows, response ? response->RootElement() : nullptr, line);
  }
  return 0;
}
