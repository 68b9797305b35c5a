#include "net/XmlRequest.h"

#include <stdexcept>
#include <string_view>

#include "log/LogFile.h"
#include "text/TextConversion.h"

namespace kq {

namespace {

// Removes bytes 0 to 32 at both ends.
std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

}  // namespace

TRequestDocument::TRequestDocument(TLogFile* log, std::string_view request) {
  const std::string local_request = Utf8ToLocal(request);
  LogReceivedRequest(log, local_request);
  document_.LoadFromText(local_request);
  root_ = document_.RootElement();
  if (root_ == nullptr) throw XmlError("No root element found in xml");
  type_ = std::string(TrimControls(root_->AttributeValue("type")));
}

void LogReceivedRequest(TLogFile* log, const std::string& local_request) {
  if (log != nullptr) log->WriteLog(Utf8ToLocal("收到消息: ") + "\r\n" + local_request);
}

const TXmlNode& RequiredChild(const TXmlNode& root, int index) {
  const TXmlNode* child = root.Child(index);
  if (child == nullptr) {
    throw std::runtime_error("Request child " + std::to_string(index) + " is missing");
  }
  return *child;
}

void SendFramedResponse(TConnection& connection, std::string_view local_document) {
  std::string bytes = LocalToUtf8(local_document);
  bytes.push_back('\0');
  try {
    connection.Write(bytes);
  } catch (...) {
    // The peer is gone; the listener closes the connection next.
  }
}

}  // namespace kq
