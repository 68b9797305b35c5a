/*
 * Answers every request with the device's current guest record. ProcessMessage logs the request
 * and returns a two-level step: the outer one, run later, asks the device for the record, and the
 * inner one writes it to a connection, so the device call and the write may run on different
 * threads. SendResponse wraps the record's XML, logs it (masked if asked), notes the result on the
 * connection and sends the framed text.
 */
#include "police/PoliceMessageHandler.h"

#include <utility>

#include "log/LogFile.h"
#include "net/XmlRequest.h"
#include "police/GuestMask.h"
#include "police/GuestXml.h"

namespace kq {

TPoliceMessageHandler::TPoliceMessageHandler(std::shared_ptr<TLogFile> log,
                                             std::shared_ptr<TBasePolice> device,
                                             bool mask_guest_data)
    : log_(std::move(log)), device_(std::move(device)), mask_guest_data_(mask_guest_data) {}

void TPoliceMessageHandler::Log(const LocalText& text) {
  if (log_) log_->WriteLog(text);
}

DeviceStep TPoliceMessageHandler::ProcessMessage(TConnection& connection, Utf8View request) {
  LogReceivedRequest(log_.get(), LocalFromUtf8(request));
  connection.NoteType(kRequestType);
  if (device_ == nullptr) {
    SendResponse(connection, std::nullopt);
    return {};
  }
  // The init-capture calls GetGuestRecord when the outer step runs, and the inner step owns that
  // record by value.
  return [this]() -> AnswerStep {
    return [this, record = device_->GetGuestRecord()](TConnection& peer) {
      SendResponse(peer, record);
    };
  };
}

void TPoliceMessageHandler::SendResponse(TConnection& connection,
                                         const std::optional<TGuestRecord>& record) {
  const auto document = [](const LocalText& guest) {
    return LocalText("<PoliceResponse>") + guest + LocalText("</PoliceResponse>");
  };
  const LocalText text = document(record ? GuestToXml(*record) : LocalText());
  // The masked copy exists only in the log; `text` is what goes out.
  if (record && mask_guest_data_) {
    Log(LocalFromUtf8("返回结果: \r\n") + document(GuestToXml(MaskedGuestRecord(*record))));
  } else {
    Log(LocalFromUtf8("返回结果: \r\n") + text);
  }
  connection.NoteResult(record ? kRecordResult : kEmptyResult);
  SendFramedResponse(connection, text);
}

}  // namespace kq
