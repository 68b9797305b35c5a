/*
 * Serves one member request. ProcessMessage parses it and reads the fields of the write or read
 * operation that its type names. The returned device step calls the device, then returns an answer
 * step that builds the TResponse, logs the outcome and sends it. Fields are copied into the
 * lambdas because the parsed document lives only inside ProcessMessage. `this` is captured as
 * well, so the handler must outlive both steps. With no device, the answer is sent at once and no
 * step is returned.
 */
#include "member/MemberMessageHandler.h"

#include <cstdint>
#include <string_view>

#include "log/LogFile.h"
#include "member/BaseMember.h"
#include "net/XmlRequest.h"
#include "text/TextConversion.h"

namespace kq {

namespace {

// The channel at `index`: an integer, -1 when absent or not an integer.
int32_t OptionalChannel(const TXmlNode& root, int index) {
  const TXmlNode* child = root.Child(index);
  return child == nullptr ? -1 : child->IntegerValueOr(-1);
}

}  // namespace

TMemberMessageHandler::TMemberMessageHandler(std::shared_ptr<TLogFile> log,
                                             std::shared_ptr<TBaseMember> device)
    : log_(std::move(log)), device_(std::move(device)) {}

void TMemberMessageHandler::Log(const LocalText& text) {
  if (log_) log_->WriteLog(text);
}

DeviceStep TMemberMessageHandler::ProcessMessage(TConnection& connection, Utf8View request) {
  const TRequestDocument document(log_.get(), request);
  if (document.Type() == kWriteType) {
    // Noted only after the document constructor succeeded; a request that fails to parse throws
    // before any type is recorded.
    connection.NoteType(kWriteType);
    return WriteMemberCard(connection, document.Root());
  }
  if (document.Type() == kReadType) {
    connection.NoteType(kReadType);
    return ReadMemberCard(connection, document.Root());
  }
  // An unknown type gets an empty step and no response at all.
  connection.NoteType(kOtherRequestType);
  return {};
}

DeviceStep TMemberMessageHandler::WriteMemberCard(TConnection& connection, const TXmlNode& root) {
  // Child order: 1 is the card number, while 0 is required (a missing one throws) but unused. 2 to
  // 4 are the extras, and 5 is the optional channel.
  const std::string card_no = RequiredChild(root, 1).TextValue();
  RequiredChild(root, 0).TextValue();  // read and dropped
  const std::string extra1 = RequiredChild(root, 2).TextValue();
  const std::string extra2 = RequiredChild(root, 3).TextValue();
  const std::string extra3 = RequiredChild(root, 4).TextValue();
  // -1 when absent; the device treats any value other than 11 as the hotel card.
  const int32_t channel = OptionalChannel(root, 5);

  if (device_ == nullptr) {
    AnswerWrite(connection, false, card_no);
    return {};
  }
  // The device call happens in the step, not here, so the caller decides on which thread the
  // reader operation runs.
  return [this, card_no, extra1, extra2, extra3, channel]() -> AnswerStep {
    const bool ok = device_->WriteCard(card_no, extra1, extra2, extra3, channel);
    return [this, ok, card_no](TConnection& peer) { AnswerWrite(peer, ok, card_no); };
  };
}

void TMemberMessageHandler::AnswerWrite(TConnection& connection, bool ok,
                                        const std::string& card_no) {
  TResponse response;
  response.CardNo = card_no;
  if (ok) {
    // "200" for success, "500" for failure; the message literals are UTF-8 and are converted to
    // GBK, while the card number is already local bytes.
    response.ResultCode = "200";
    response.ResultMessage = LocalFromUtf8("写卡成功");
    Log(LocalFromUtf8("写卡成功,卡号为:") + LocalText(card_no));
  } else {
    response.ResultCode = "500";
    response.ResultMessage = LocalFromUtf8("写卡失败");
    Log(LocalFromUtf8("写卡失败,卡号为:") + LocalText(card_no));
  }
  SendResponse(connection, response);
}

DeviceStep TMemberMessageHandler::ReadMemberCard(TConnection& connection, const TXmlNode& root) {
  // True only for the integer 1; a flag that is not an integer throws and nothing is sent.
  const bool flag = RequiredChild(root, 1).IntegerValue() == 1;
  const int32_t channel = OptionalChannel(root, 2);

  if (device_ == nullptr) {
    AnswerRead(connection, false, TReadCardResult{});
    return {};
  }
  return [this, flag, channel]() -> AnswerStep {
    TReadCardResult outputs;
    const bool ok = device_->ReadCard(flag, outputs, channel);
    // The outputs are copied into the answer step, so the step does not depend on the device
    // step's locals.
    return [this, ok, outputs](TConnection& peer) { AnswerRead(peer, ok, outputs); };
  };
}

void TMemberMessageHandler::AnswerRead(TConnection& connection, bool ok,
                                       const TReadCardResult& outputs) {
  TResponse response;
  if (ok) {
    response.ResultCode = "200";
    response.ResultMessage = LocalFromUtf8("读卡成功");
    response.CardNo = outputs.CardNo;
    response.Password = outputs.Password;
    response.ExpireDate = outputs.ExpireDate;
    response.GuestName = outputs.GuestName;
    response.Score = outputs.Score;
    Log(LocalFromUtf8("读卡成功，卡号为：") + LocalText(outputs.CardNo));
  } else {
    response.ResultCode = "500";
    response.ResultMessage = LocalFromUtf8("读卡失败");
    Log(LocalFromUtf8("读卡失败"));
  }
  SendResponse(connection, response);
}

void TMemberMessageHandler::SendResponse(TConnection& connection, const TResponse& response) {
  // The result is noted before sending, so it is recorded even when the write fails and the error
  // is swallowed.
  connection.NoteResult(response.ResultCode);
  SendFramedResponse(connection, response.ToXml());
}

}  // namespace kq
