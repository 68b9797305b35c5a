// The member-card request handler: one WriteMemberCard or ReadMemberCard
// request per connection, answered with one DoorResponse document.
#pragma once

#include <memory>
#include <string>

#include "member/Response.h"
#include "net/MessageHandler.h"

namespace kq {

class TBaseMember;
class TLogFile;
class TXmlNode;

// Created by the listener for one connection and used on that connection's
// request thread alone. The log and the device are shared with the rest of
// the process; both are safe to use from any thread, and the handler's
// shared_ptrs keep them alive while it runs.
class TMemberMessageHandler : public TMessageHandler {
 public:
  // `device` is MemberDevice: null when the process has none, and every
  // well-formed request is then answered as failed without a device call.
  // `log` may be null (nothing is logged).
  TMemberMessageHandler(std::shared_ptr<TLogFile> log, std::shared_ptr<TBaseMember> device);

  // Logs the request, parses it and runs the operation its "type" attribute
  // names, ending with SendResponse. Throws (nothing sent) when the text is
  // not accepted by the XML reader, a required child is missing, the read
  // flag is not an integer, or the device operation throws. An unknown type
  // returns without a response.
  void ProcessMessage(TConnection& connection, std::string_view request) override;

  // Writes ToXml as UTF-8 followed by one zero byte, in one write. Write
  // errors are swallowed.
  static void SendResponse(TConnection& connection, const TResponse& response);

 private:
  void WriteMemberCard(TConnection& connection, const TXmlNode& root);
  void ReadMemberCard(TConnection& connection, const TXmlNode& root);
  void Log(const std::string& local_text);

  const std::shared_ptr<TLogFile> log_;
  const std::shared_ptr<TBaseMember> device_;
};

}  // namespace kq
