#include "net/XmlRequest.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "log/IdentityMask.h"
#include "log/LogFile.h"
#include "text/ReasonedError.h"
#include "text/Utf8Text.h"

namespace kq {

namespace {

// Removes bytes 0 to 32 at both ends.
std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

// Every text between tags of `local` masked as a name: what is logged of a
// request that is not accepted when a name in it is to be masked.
LocalText MaskedBetweenTags(const LocalText& local) {
  const std::string& text = local.bytes();
  std::string masked;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      const size_t close = text.find('>', i);
      const size_t end = close == std::string::npos ? text.size() : close + 1;
      masked.append(text, i, end - i);
      i = end;
    } else {
      const size_t open = std::min(text.find('<', i), text.size());
      masked += MaskName(std::string_view(text).substr(i, open - i));
      i = open;
    }
  }
  return LocalText(std::move(masked));
}

// One value to mask: where it stands in the loaded text and its mask.
struct MaskedValue {
  size_t offset;
  size_t length;
  std::string mask;
};

// The values of `node` and of every node inside it: `node`'s own masked as a
// name, the others whole.
void CollectValues(const TXmlNode& node, bool as_name, std::vector<MaskedValue>& values) {
  if (node.value_offset() != TXmlNode::kNoOffset) {
    values.push_back({node.value_offset(), node.value().size(),
                      as_name ? MaskName(node.value()) : MaskAfter(node.value(), 0)});
  }
  for (const auto& child : node.children()) CollectValues(*child, false, values);
}

// `local` (the loaded text) with the values of `node` masked (CollectValues).
LocalText MaskedNodeText(const LocalText& local, const TXmlNode& node) {
  std::string text = local.bytes();
  std::vector<MaskedValue> values;
  CollectValues(node, true, values);
  // From the last value back: a mask may be shorter than its value, and the
  // offsets before it then still hold.
  std::sort(values.begin(), values.end(),
            [](const MaskedValue& a, const MaskedValue& b) { return a.offset > b.offset; });
  for (const MaskedValue& value : values) text.replace(value.offset, value.length, value.mask);
  return LocalText(std::move(text));
}

}  // namespace

TRequestDocument::TRequestDocument(TLogFile* log, Utf8View request,
                                   std::optional<int> masked_name_child) {
  const LocalText local_request = LocalFromUtf8(request);
  if (!masked_name_child) {
    LogReceivedRequest(log, local_request);
    document_.LoadFromText(local_request.bytes());
  } else {
    // Parsed first, so that the log entry can show where the name is; the
    // entry is written either way, before the request goes any further.
    try {
      document_.LoadFromText(local_request.bytes());
    } catch (...) {
      LogReceivedRequest(log, MaskedBetweenTags(local_request));
      throw;
    }
    const TXmlNode* root = document_.RootElement();
    const TXmlNode* name = root ? root->Child(*masked_name_child) : nullptr;
    LogReceivedRequest(log, name ? MaskedNodeText(local_request, *name) : local_request);
  }
  root_ = document_.RootElement();
  if (root_ == nullptr) throw XmlError::NoRootElement();
  type_ = std::string(TrimControls(root_->AttributeValue("type")));
}

void LogReceivedRequest(TLogFile* log, const LocalText& local_request) {
  if (log != nullptr) log->WriteLog(LocalFromUtf8("收到消息: \r\n") + local_request);
}

const TXmlNode& RequiredChild(const TXmlNode& root, int index) {
  const TXmlNode* child = root.Child(index);
  if (child == nullptr) {
    throw ReasonedError(
        "Request child " + std::to_string(index) + " is missing",
        LocalFromUtf8("请求缺少第 " + std::to_string(index) + " 个子节点（从 0 起数）"));
  }
  return *child;
}

void SendFramedResponse(TConnection& connection, LocalView local_document) {
  std::string bytes = Utf8FromLocal(local_document).bytes();
  bytes.push_back('\0');
  try {
    connection.Write(bytes);
  } catch (...) {
    // The peer is gone; the listener closes the connection next.
  }
}

}  // namespace kq
