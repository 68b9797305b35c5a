#include "police/PoliceMessageHandler.h"

#include <utility>

#include "log/LogFile.h"
#include "net/XmlRequest.h"
#include "police/GuestMask.h"
#include "police/GuestXml.h"
#include "text/TextConversion.h"

namespace kq {

TPoliceMessageHandler::TPoliceMessageHandler(std::shared_ptr<TLogFile> log,
                                             std::shared_ptr<TBasePolice> device,
                                             bool mask_guest_data)
    : log_(std::move(log)), device_(std::move(device)), mask_guest_data_(mask_guest_data) {}

void TPoliceMessageHandler::Log(const LocalText& text) {
  if (log_) log_->WriteLog(text);
}

DeviceStep TPoliceMessageHandler::ProcessMessage(TConnection& connection,
                                                 std::string_view request) {
  LogReceivedRequest(log_.get(), Utf8ToLocal(request));
  connection.NoteType(kRequestType);
  if (device_ == nullptr) {
    SendResponse(connection, std::nullopt);
    return {};
  }
  return [this]() -> AnswerStep {
    return [this, record = device_->GetGuestRecord()](TConnection& peer) {
      SendResponse(peer, record);
    };
  };
}

void TPoliceMessageHandler::SendResponse(TConnection& connection,
                                         const std::optional<TGuestRecord>& record) {
  const std::string text =
      "<PoliceResponse>" + (record ? GuestToXml(*record) : std::string()) + "</PoliceResponse>";
  if (record && mask_guest_data_) {
    Log(LocalFromUtf8("返回结果: ") +
        LocalText("\r\n<PoliceResponse>" + GuestToXml(MaskedGuestRecord(*record)) +
                  "</PoliceResponse>"));
  } else {
    Log(LocalFromUtf8("返回结果: ") + LocalText("\r\n" + text));
  }
  connection.NoteResult(record ? kRecordResult : kEmptyResult);
  SendFramedResponse(connection, text);
}

}  // namespace kq
