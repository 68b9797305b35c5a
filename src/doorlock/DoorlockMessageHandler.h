// The door-lock request handler: one IssueCard, ReadCard or EraseCard
// request per connection, carried out on the door-lock device and answered
// with one DoorResponse document.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "doorlock/DoorlockResponse.h"
#include "net/MessageHandler.h"
#include "text/LocalText.h"

namespace kq {

class TBaseDoorlock;
class TCardIssuer;
struct TIssueCardOrder;
struct TIssueCardResult;
class TLogFile;
class TSysOption;
class TXmlNode;

// Created by the listener for one connection; used by one request thread at a
// time: ProcessMessage, its device step, then the answer, each of which may run
// on another thread than the one before. The shared objects (log, settings,
// issuer with its record store, device) are safe from any thread; the handler's
// shared_ptrs keep them alive while it runs.
class TDoorlockMessageHandler : public TMessageHandler {
 public:
  // `device` is DoorlockDevice: null when no device is installed, and every
  // recognised request is then answered as failed without a device call.
  // `log` may be null (nothing is logged).
  TDoorlockMessageHandler(std::shared_ptr<TLogFile> log,
                          std::shared_ptr<const TSysOption> sys_option,
                          std::shared_ptr<const TCardIssuer> issuer,
                          std::shared_ptr<TBaseDoorlock> device);

  // The request types served.
  static constexpr std::string_view kIssueType = "IssueCard";
  static constexpr std::string_view kReadType = "ReadCard";
  static constexpr std::string_view kEraseType = "EraseCard";
  static constexpr std::array<std::string_view, 3> kRequestTypes{kIssueType, kReadType, kEraseType};

  // Logs the request (with [SysOption] LogGuestData=masked, its guest name
  // masked: TRequestDocument), parses it, logs "执行操作->", runs the operation its
  // "type" attribute names (exactly "IssueCard", "ReadCard" or "EraseCard",
  // each ending with SendResponse; any other value sends nothing), then logs
  // "完成一次操作". With a device, the operation from its device call on, and
  // the last log line, are the returned device step; an issue request's
  // fields and start time (with its record-store step) come first, here.
  // The step holds the device for the device call only: an issue's record
  // writes are part of its answer (an ordered one, so the writes keep the
  // order of the cards), and the response is sent after them.
  // Throws (nothing sent, nothing more logged) when the text is not accepted
  // by the XML reader, an issue request lacks one of its 11 children or a
  // date and time does not convert; the step throws when the device throws.
  // Tells `connection` the type (NoteType) once the request is parsed, and
  // the result code of the answer.
  DeviceStep ProcessMessage(TConnection& connection, Utf8View request) override;

  // Writes ToXml as UTF-8 followed by one zero byte, in one write. Write
  // errors are swallowed.
  static void SendResponse(TConnection& connection, const doorlock::TResponse& response);

 private:
  DeviceStep IssueCard(TConnection& connection, const TXmlNode& root);
  DeviceStep ReadCard(TConnection& connection);
  DeviceStep EraseCard(TConnection& connection);
  // The response and log line of an operation that ended as given.
  void AnswerIssue(TConnection& connection, const TIssueCardResult& result,
                   const TIssueCardOrder& order);
  void AnswerRead(TConnection& connection, bool ok, int64_t card_no);
  void AnswerErase(TConnection& connection, bool ok);
  void Log(const LocalText& text);

  const std::shared_ptr<TLogFile> log_;
  const std::shared_ptr<const TSysOption> sys_option_;
  const std::shared_ptr<const TCardIssuer> issuer_;
  const std::shared_ptr<TBaseDoorlock> device_;
};

// The copy flag of an issue request: true for a number other than zero
// (blanks around it allowed) or the word "true" in any letter case with
// nothing around it; false for anything else, the empty text and " true"
// included.
bool CopyFlagValue(const std::string& text);

}  // namespace kq
