#include "member/MemberMessageHandler.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "member/BaseMember.h"
#include "shell/LogFile.h"
#include "xml/TextConversion.h"
#include "xml/XmlDocument.h"

namespace kq {

namespace {

constexpr std::string_view kWriteType = "WriteMemberCard";
constexpr std::string_view kReadType = "ReadMemberCard";

// The child at `index`, counted over every node the reader keeps; a missing
// one abandons the request.
const TXmlNode& RequiredChild(const TXmlNode& root, int index) {
  const TXmlNode* child = root.Child(index);
  if (child == nullptr) {
    throw std::runtime_error("Request child " + std::to_string(index) + " is missing");
  }
  return *child;
}

// The channel at `index`: an integer, -1 when absent or not an integer.
int32_t OptionalChannel(const TXmlNode& root, int index) {
  const TXmlNode* child = root.Child(index);
  return child == nullptr ? -1 : child->IntegerValueOr(-1);
}

// Removes bytes 0 to 32 at both ends.
std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

}  // namespace

TMemberMessageHandler::TMemberMessageHandler(std::shared_ptr<TLogFile> log,
                                             std::shared_ptr<TBaseMember> device)
    : log_(std::move(log)), device_(std::move(device)) {}

void TMemberMessageHandler::Log(const std::string& local_text) {
  if (log_) log_->WriteLog(local_text);
}

void TMemberMessageHandler::ProcessMessage(TConnection& connection, const std::u16string& request) {
  const std::string local_request = ToLocalText(request);
  Log(Utf8ToLocal("收到消息: ") + "\r\n" + local_request);

  TXmlDocument document;
  document.LoadFromText(local_request);
  const TXmlNode* root = document.RootElement();
  if (root == nullptr) throw std::runtime_error("No root element found in xml");

  const std::string type = root->AttributeValue("type");
  const std::string_view trimmed = TrimControls(type);
  if (trimmed == kWriteType) {
    WriteMemberCard(connection, *root);
  } else if (trimmed == kReadType) {
    ReadMemberCard(connection, *root);
  }
}

void TMemberMessageHandler::WriteMemberCard(TConnection& connection, const TXmlNode& root) {
  const std::string card_no = RequiredChild(root, 1).TextValue();
  RequiredChild(root, 0).TextValue();  // read and dropped
  const std::string extra1 = RequiredChild(root, 2).TextValue();
  const std::string extra2 = RequiredChild(root, 3).TextValue();
  const std::string extra3 = RequiredChild(root, 4).TextValue();
  const int32_t channel = OptionalChannel(root, 5);

  const bool ok =
      device_ != nullptr && device_->WriteCard(card_no, extra1, extra2, extra3, channel);

  TResponse response;
  response.CardNo = card_no;
  if (ok) {
    response.ResultCode = "200";
    response.ResultMessage = Utf8ToLocal("写卡成功");
    Log(Utf8ToLocal("写卡成功,卡号为:") + card_no);
  } else {
    response.ResultCode = "500";
    response.ResultMessage = Utf8ToLocal("写卡失败");
    Log(Utf8ToLocal("写卡失败,卡号为:") + card_no);
  }
  SendResponse(connection, response);
}

void TMemberMessageHandler::ReadMemberCard(TConnection& connection, const TXmlNode& root) {
  const bool flag = RequiredChild(root, 1).IntegerValue() == 1;
  const int32_t channel = OptionalChannel(root, 2);

  TReadCardResult outputs;
  const bool ok = device_ != nullptr && device_->ReadCard(flag, outputs, channel);

  TResponse response;
  if (ok) {
    response.ResultCode = "200";
    response.ResultMessage = Utf8ToLocal("读卡成功");
    response.CardNo = outputs.CardNo;
    response.Password = outputs.Password;
    response.ExpireDate = outputs.ExpireDate;
    response.GuestName = outputs.GuestName;
    response.Score = outputs.Score;
    Log(Utf8ToLocal("读卡成功，卡号为：") + outputs.CardNo);
  } else {
    response.ResultCode = "500";
    response.ResultMessage = Utf8ToLocal("读卡失败");
    Log(Utf8ToLocal("读卡失败"));
  }
  SendResponse(connection, response);
}

void TMemberMessageHandler::SendResponse(TConnection& connection, const TResponse& response) {
  std::string bytes = EncodeUtf8(response.ToXml());
  bytes.push_back('\0');
  try {
    connection.Write(bytes);
  } catch (...) {
    // The peer is gone; the listener closes the connection next.
  }
}

}  // namespace kq
