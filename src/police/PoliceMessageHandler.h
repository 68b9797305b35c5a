// The police request handler: every request, whatever it says, is answered
// with the police device's current guest record as one PoliceResponse
// document.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/MessageHandler.h"
#include "police/BasePolice.h"
#include "text/LocalText.h"

namespace kq {

class TLogFile;

// Created by the listener for one connection; used by one request thread at a
// time: ProcessMessage, its device step, then the answer, each of which may run
// on another thread than the one before. The log and the device are safe from
// any thread; the handler's shared_ptrs keep them alive while it runs.
class TPoliceMessageHandler : public TMessageHandler {
 public:
  // `device` is PoliceDevice: null when no device is installed, and every
  // request is then answered with an empty PoliceResponse. `log` may be null.
  // With `mask_guest_data` ([SysOption] LogGuestData=masked) the logged
  // response shows the record's identity data masked (MaskedGuestRecord);
  // the response sent is the same either way.
  TPoliceMessageHandler(std::shared_ptr<TLogFile> log, std::shared_ptr<TBasePolice> device,
                        bool mask_guest_data);

  // Every request is of the one kind the mode serves, whatever it says:
  // the type told to the connection (NoteType), and its results: "200" for
  // a record sent, kEmptyResult for the empty response.
  static constexpr std::string_view kRequestType = "GuestRecord";
  static constexpr std::array<std::string_view, 1> kRequestTypes{kRequestType};
  static constexpr std::string_view kRecordResult = "200";
  static constexpr std::string_view kEmptyResult = "empty";

  // Logs the request ("收到消息: " CR LF + the request) and returns the
  // device step that asks the device for its guest record and sends it
  // (SendResponse); without a device, sends the empty response at once. The
  // request is not parsed: an empty line or one that is not XML is answered
  // like any other. The step throws (nothing sent) when the record's
  // GenderID is not an integer or the device throws.
  DeviceStep ProcessMessage(TConnection& connection, Utf8View request) override;

  // "<PoliceResponse>" + GuestToXml(record) + "</PoliceResponse>", or
  // "<PoliceResponse></PoliceResponse>" without a record; logged as
  // "返回结果: " CR LF + the text (masked as the constructor says), then written as UTF-8 followed
  // by one zero byte in one write (write errors swallowed). Throws, before logging or writing
  // anything, when GenderID is not an integer.
  void SendResponse(TConnection& connection, const std::optional<TGuestRecord>& record);

 private:
  void Log(const LocalText& text);

  const std::shared_ptr<TLogFile> log_;
  const std::shared_ptr<TBasePolice> device_;
  const bool mask_guest_data_;
};

}  // namespace kq
