// The member-card request handler: one WriteMemberCard or ReadMemberCard
// request per connection, answered with one DoorResponse document.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "member/Response.h"
#include "net/MessageHandler.h"
#include "text/LocalText.h"

namespace kq {

class TBaseMember;
struct TReadCardResult;
class TLogFile;
class TXmlNode;

// Created by the listener for one connection; used by one request thread at a
// time: ProcessMessage, its device step, then the answer, each of which may run
// on another thread than the one before. The log and the device are shared with
// the rest of the process; both are safe to use from any thread, and the
// handler's shared_ptrs keep them alive while it runs.
class TMemberMessageHandler : public TMessageHandler {
 public:
  // `device` is MemberDevice: null when the process has none, and every
  // well-formed request is then answered as failed without a device call.
  // `log` may be null (nothing is logged).
  TMemberMessageHandler(std::shared_ptr<TLogFile> log, std::shared_ptr<TBaseMember> device);

  // The request types served.
  static constexpr std::string_view kWriteType = "WriteMemberCard";
  static constexpr std::string_view kReadType = "ReadMemberCard";
  static constexpr std::array<std::string_view, 2> kRequestTypes{kWriteType, kReadType};

  // Logs the request, parses it and reads the fields of the operation its
  // "type" attribute names; returns the device step that runs the operation
  // and ends with SendResponse (without a device: answers as failed at once
  // and returns none). Throws (nothing sent) when the text is not accepted by
  // the XML reader, a required child is missing or the read flag is not an
  // integer; the step throws when the device operation throws. An unknown
  // type returns without a response or step. Tells `connection` the type
  // (NoteType) once the request is parsed, and the result code of the answer.
  DeviceStep ProcessMessage(TConnection& connection, Utf8View request) override;

  // Writes ToXml as UTF-8 followed by one zero byte, in one write. Write
  // errors are swallowed.
  static void SendResponse(TConnection& connection, const TResponse& response);

 private:
  DeviceStep WriteMemberCard(TConnection& connection, const TXmlNode& root);
  DeviceStep ReadMemberCard(TConnection& connection, const TXmlNode& root);
  // The response and log line of a write or read that ended as `ok` says.
  void AnswerWrite(TConnection& connection, bool ok, const std::string& card_no);
  void AnswerRead(TConnection& connection, bool ok, const TReadCardResult& outputs);
  void Log(const LocalText& text);

  const std::shared_ptr<TLogFile> log_;
  const std::shared_ptr<TBaseMember> device_;
};

}  // namespace kq
