// The member-card request handler end to end, as the listener calls it: the
// request line (the input up to its first LF) goes to TMemberMessageHandler
// with the real card device (TRfMember) on the simulated reader and a real
// operation log, all in a scratch directory. Each input is run on three
// cards laid afresh on the reader: a hotel card, an alliance card and a card
// whose alliance sector has another system's key.
//
// Checks beyond the sanitizers: only the exceptions the handler's contract
// allows, and before the response; a response is one write of a DoorResponse
// document the server's own reader loads, with the eight fields in order and
// result code 200 or 500. And the card work itself: a write succeeds exactly
// when the number fits the block and the card's sector opens, and then the
// card holds the number in that block and nothing else changed but the
// alliance trailer; a read succeeds exactly when the sector opens and
// answers the number the card holds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "log/LogFile.h"
#include "member/MemberMessageHandler.h"
#include "member/RfMember.h"
#include "net/XmlRequest.h"
#include "reader/MifareCardFile.h"
#include "reader/SimReader.h"
#include "settings/Option.h"
#include "text/TextConversion.h"
#include "xml/XmlError.h"

namespace kq::fuzz {
namespace {

using Block = MifareCardFile::Block;

Block NumberBlock(std::string_view number) {
  Block block{};
  std::memcpy(block.data(), number.data(), number.size());
  return block;
}

// Key A, access bytes and user byte, key B of a sector closed with `key`.
Block TrailerWithKey(const std::array<uint8_t, 6>& key) {
  Block block{};
  std::memcpy(block.data(), key.data(), key.size());
  const uint8_t access[] = {0xFF, 0x07, 0x80, 0x69};
  std::memcpy(block.data() + 6, access, sizeof access);
  std::memcpy(block.data() + 10, key.data(), key.size());
  return block;
}

std::array<MifareCardFile, 3> Cards() {
  const MifareCardFile::Uid uid = {0x01, 0x02, 0x03, 0x04};
  MifareCardFile hotel = MifareCardFile::Blank(uid);
  hotel.WriteBlock(16, NumberBlock("5001"));  // sector 4, the default hotel sector
  MifareCardFile alliance = hotel;
  alliance.WriteBlock(44, NumberBlock("7001"));
  alliance.WriteBlock(47, TrailerWithKey({0xA3, 0xC9, 0x5E, 0x17, 0xB0, 0x4D}));
  MifareCardFile foreign = hotel;
  foreign.WriteBlock(47, TrailerWithKey({0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  return {hotel, alliance, foreign};
}

struct Environment {
  ScratchDir dir;
  std::shared_ptr<TLogFile> log = std::make_shared<TLogFile>(dir.File("20240102.LOG"));
  std::shared_ptr<TOption> option = std::make_shared<TOption>(dir.File("Option.ini"));
  std::shared_ptr<SimReader> reader = std::make_shared<SimReader>(dir.File("SimCard.mfd"));
  std::shared_ptr<TRfMember> device = std::make_shared<TRfMember>(option, log, reader);
  std::array<MifareCardFile, 3> cards = Cards();
  Every log_reset{2000};

  Environment() {
    option->Load();  // no file: the defaults (COM1, sector 4, Mifare1)
    if (!cards[0].Save(reader->card_path())) Fail("cannot write the card file");
    if (!device->OpenPort()) Fail("the simulated reader does not open");
  }
};

Environment& Env() {
  static Environment environment;
  return environment;
}

enum CardKind { kHotel, kAlliance, kForeign };

constexpr int kHotelBlock = 16;
constexpr int kAllianceBlock = 44;
constexpr int kAllianceTrailer = 47;

// The request as the handler reads it: its type, the card number of a write
// and the channel.
struct Request {
  std::string type;
  std::string card_no;
  int32_t channel = -1;
};

Request ReadRequest(const std::string& line) {
  Request request;
  try {
    const TRequestDocument document(nullptr, Utf8View(line));
    request.type = document.Type();
    const TXmlNode& root = document.Root();
    const int channel_index = request.type == "WriteMemberCard" ? 5 : 2;
    if (const TXmlNode* number = root.Child(1)) request.card_no = number->TextValue();
    if (const TXmlNode* channel = root.Child(channel_index)) {
      request.channel = channel->IntegerValueOr(-1);
    }
  } catch (const XmlError&) {
  }
  return request;
}

bool SameBlocksBut(const MifareCardFile& a, const MifareCardFile& b, int block1, int block2) {
  for (int block = 0; block < MifareCardFile::kBlockCount; ++block) {
    if (block != block1 && block != block2 && a.ReadBlock(block) != b.ReadBlock(block)) {
      return false;
    }
  }
  return true;
}

void CheckCardWork(CardKind kind, const MifareCardFile& before, const std::string& card_path,
                   const TXmlNode& response, const std::string& line) {
  const Request request = ReadRequest(line);
  const bool ok = response.Child(1)->TextValue() == "200";
  const std::optional<MifareCardFile> after = MifareCardFile::Load(card_path);
  if (!after) Fail("the card file is gone or damaged", line);
  const bool alliance = request.channel == 11;
  if (request.type == "WriteMemberCard") {
    const bool fits =
        request.card_no.size() <= 16 && request.card_no.find('\0') == std::string::npos;
    if (ok != (fits && !(alliance && kind == kForeign))) {
      Fail(std::string("write answered ") + (ok ? "200" : "500") + " on card " +
               std::to_string(kind),
           line);
    }
    const int block = alliance ? kAllianceBlock : kHotelBlock;
    if (ok && after->ReadBlock(block) != NumberBlock(request.card_no)) {
      Fail("the card does not hold the number written", line);
    }
    if (!SameBlocksBut(before, *after, ok ? block : -1, alliance ? kAllianceTrailer : -1)) {
      Fail("the write changed other blocks of the card", line);
    }
    return;
  }
  if (request.type != "ReadMemberCard") Fail("answered a request of type " + request.type, line);
  if (!SameBlocksBut(before, *after, -1, -1)) Fail("a read changed the card", line);
  const bool opens = !alliance || kind == kAlliance;
  if (ok != opens) Fail(std::string("read answered ") + (ok ? "200" : "500"), line);
  const std::string expected = !ok ? "" : alliance ? "7001" : "5001";
  if (response.Child(3)->TextValue() != expected) Fail("read answered another number", line);
}

void CheckResponse(CardKind kind, const MifareCardFile& card, const std::string& card_path,
                   const CapturedConnection& connection, const std::string& line) {
  const std::unique_ptr<TXmlDocument> response = LoadFramedResponse(connection, line);
  if (!response) return;
  const TXmlNode& root = *response->RootElement();
  CheckElement(root, "DoorResponse",
               {"RequestID", "ResultCode", "ResultMessage", "CardNo", "ExpireDate", "GuestName",
                "Score", "Password"},
               line);
  const std::string code = root.Child(1)->TextValue();
  if (code != "200" && code != "500") Fail("result code " + code, line);
  CheckCardWork(kind, card, card_path, root, line);
}

}  // namespace
}  // namespace kq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kq;
  using namespace kq::fuzz;
  Environment& env = Env();
  std::string line;
  if (!RequestLine(std::string_view(reinterpret_cast<const char*>(data), size), &line)) return 0;
  if (env.log_reset.Due()) RemoveFile(env.log->FileName);

  for (const CardKind kind : {kHotel, kAlliance, kForeign}) {
    const MifareCardFile& card = env.cards[kind];
    if (!card.Save(env.reader->card_path())) Fail("cannot write the card file");
    TMemberMessageHandler handler(env.log, env.device);
    CheckResponse(kind, card, env.reader->card_path(), *RunHandler(handler, line), line);
  }
  return 0;
}
