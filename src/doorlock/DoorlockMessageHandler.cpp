#include "doorlock/DoorlockMessageHandler.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "doorlock/BaseDoorlock.h"
#include "doorlock/CardIssuer.h"
#include "log/LogFile.h"
#include "net/XmlRequest.h"
#include "settings/SysOption.h"
#include "text/DateTime.h"

namespace kq {

namespace {

// The position of the guest name among an issue request's children.
constexpr int kGuestNameChild = 5;

std::string ChildText(const TXmlNode& root, int index) {
  return RequiredChild(root, index).TextValue();
}

// The same as local text: the reader's values are GBK.
LocalText ChildLocalText(const TXmlNode& root, int index) {
  return LocalText(ChildText(root, index));
}

// The date of child `date_index` and the time of day of the child after it,
// joined with one blank and converted.
TDateTime ChildDateTime(const TXmlNode& root, int date_index) {
  return StrToDateTime(ChildText(root, date_index) + " " + ChildText(root, date_index + 1));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: sign, digits with an optional fraction, an optional
// exponent. Sets `nonzero` when any digit of the mantissa is not 0.
bool ParseNumber(std::string_view text, bool& nonzero) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  nonzero = false;
  for (bool fraction = false; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      ++digits;
      nonzero = nonzero || text[i] != '0';
    } else if (text[i] == '.' && !fraction) {
      fraction = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t exponent_start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i == exponent_start) return false;
  }
  return i == text.size();
}

}  // namespace

bool CopyFlagValue(const std::string& text) {
  std::string_view trimmed = text;
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  bool nonzero = false;
  if (ParseNumber(trimmed, nonzero)) return nonzero;
  // The word is compared as it stands: " true" is other text, hence false.
  if (text.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if ((text[i] | 0x20) != "true"[i]) return false;
  }
  return true;
}

TDoorlockMessageHandler::TDoorlockMessageHandler(std::shared_ptr<TLogFile> log,
                                                 std::shared_ptr<const TSysOption> sys_option,
                                                 std::shared_ptr<const TCardIssuer> issuer,
                                                 std::shared_ptr<TBaseDoorlock> device)
    : log_(std::move(log)),
      sys_option_(std::move(sys_option)),
      issuer_(std::move(issuer)),
      device_(std::move(device)) {}

void TDoorlockMessageHandler::Log(const LocalText& text) {
  if (log_) log_->WriteLog(text);
}

DeviceStep TDoorlockMessageHandler::ProcessMessage(TConnection& connection, Utf8View request) {
  // A masked name is masked in any request that has the child, whatever its
  // type: a mistyped issue request carries the name all the same.
  const TRequestDocument document(
      log_.get(), request,
      sys_option_->MasksGuestData() ? std::optional<int>(kGuestNameChild) : std::nullopt);
  Log(LocalFromUtf8("执行操作->"));
  DeviceStep step;
  if (document.Type() == kIssueType) {
    connection.NoteType(kIssueType);
    step = IssueCard(connection, document.Root());
  } else if (document.Type() == kReadType) {
    connection.NoteType(kReadType);
    step = ReadCard(connection);
  } else if (document.Type() == kEraseType) {
    connection.NoteType(kEraseType);
    step = EraseCard(connection);
  } else {
    connection.NoteType(kOtherRequestType);
  }
  if (!step) {
    Log(LocalFromUtf8("完成一次操作"));
    return {};
  }
  return [this, step = std::move(step)]() -> TAnswer {
    TAnswer answer = step();
    answer.step = [this, inner = std::move(answer.step)](TConnection& peer) {
      inner(peer);
      Log(LocalFromUtf8("完成一次操作"));
    };
    return answer;
  };
}

DeviceStep TDoorlockMessageHandler::IssueCard(TConnection& connection, const TXmlNode& root) {
  TIssueCardOrder order;
  order.RegisterId = ChildLocalText(root, 1);
  order.BuildingCode = ChildLocalText(root, 2);
  order.FloorCode = ChildLocalText(root, 3);
  order.RoomNo = ChildLocalText(root, 4);
  order.GuestName = ChildLocalText(root, kGuestNameChild);
  order.CheckInTime =
      ChildDateTime(root, 6).AddMinutes(-static_cast<int64_t>(sys_option_->DelayMinutes.Get()));
  order.CheckOutTime = ChildDateTime(root, 8).AddMinutes(sys_option_->DelayMinutes2.Get());
  order.IsCopy = CopyFlagValue(ChildText(root, 10));

  // The start time is taken when the request arrives, as it always was; only
  // the device call waits for the device. The record writes follow once the
  // device is released, in the order the cards were written, and the answer
  // after them.
  const TPreparedCard card = issuer_->Prepare(order);
  if (device_ == nullptr) {
    TIssuedCard issued = issuer_->IssueOnDevice(nullptr, card);
    issuer_->Record(issued);
    AnswerIssue(connection, issued.result, order);
    return {};
  }
  return [this, card]() -> TAnswer {
    auto issued = std::make_shared<TIssuedCard>(issuer_->IssueOnDevice(device_.get(), card));
    const bool ordered = issued->HasRecords();
    return TAnswer(
        [this, issued](TConnection& peer) {
          issuer_->Record(*issued);
          AnswerIssue(peer, issued->result, issued->order);
        },
        ordered);
  };
}

void TDoorlockMessageHandler::AnswerIssue(TConnection& connection, const TIssueCardResult& result,
                                          const TIssueCardOrder& order) {
  doorlock::TResponse response;
  response.CardNo = result.CardNo;
  if (result.ok) {
    response.ResultCode = "200";
    response.ResultMessage = LocalFromUtf8("发卡成功");
    Log(LocalFromUtf8("房间(") + order.RoomNo + LocalFromUtf8(")发卡成功"));
  } else {
    response.ResultCode = "500";
    response.ResultMessage = LocalFromUtf8("发卡失败");
    Log(LocalFromUtf8("房间(") + order.RoomNo + LocalFromUtf8(")发卡失败"));
  }
  SendResponse(connection, response);
}

DeviceStep TDoorlockMessageHandler::ReadCard(TConnection& connection) {
  if (device_ == nullptr) {
    AnswerRead(connection, false, 0);
    return {};
  }
  return [this]() -> AnswerStep {
    int64_t card_no = 0;
    const bool ok = device_->ReadCard(card_no);
    return [this, ok, card_no](TConnection& peer) { AnswerRead(peer, ok, card_no); };
  };
}

void TDoorlockMessageHandler::AnswerRead(TConnection& connection, bool ok, int64_t card_no) {
  doorlock::TResponse response;
  if (ok) {
    response.ResultCode = "200";
    response.ResultMessage = LocalFromUtf8("读卡成功");
    response.CardNo = card_no;
    Log(LocalFromUtf8("读卡成功，卡号为：") + LocalText(std::to_string(card_no)));
  } else {
    response.ResultCode = "500";
    response.ResultMessage = LocalFromUtf8("读卡失败");
    Log(LocalFromUtf8("读卡失败"));
  }
  SendResponse(connection, response);
}

DeviceStep TDoorlockMessageHandler::EraseCard(TConnection& connection) {
  if (device_ == nullptr) {
    AnswerErase(connection, false);
    return {};
  }
  return [this]() -> AnswerStep {
    return [this, ok = device_->EraseCard()](TConnection& peer) { AnswerErase(peer, ok); };
  };
}

void TDoorlockMessageHandler::AnswerErase(TConnection& connection, bool ok) {
  doorlock::TResponse response;
  if (ok) {
    response.ResultCode = "200";
    response.ResultMessage = LocalFromUtf8("注销卡成功 ");
    Log(LocalFromUtf8("注销卡成功"));
  } else {
    response.ResultCode = "500";
    response.ResultMessage = LocalFromUtf8("注销卡失败 ");
    Log(LocalFromUtf8("注销卡失败"));
  }
  SendResponse(connection, response);
}

void TDoorlockMessageHandler::SendResponse(TConnection& connection,
                                           const doorlock::TResponse& response) {
  connection.NoteResult(response.ResultCode);
  SendFramedResponse(connection, response.ToXml());
}

}  // namespace kq
