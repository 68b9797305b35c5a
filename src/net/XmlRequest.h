// What the XML request handlers share: opening a request (logged, converted
// to local text, parsed, its "type" read), reading children by position, and
// the framing of a response on the wire.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/MessageHandler.h"
#include "text/LocalText.h"
#include "xml/XmlDocument.h"

namespace kq {

class TLogFile;

// One request document, owned by the handler of one connection.
class TRequestDocument {
 public:
  // Converts the request line (UTF-8 bytes; not valid UTF-8: empty text) to
  // local text, writes the log entry "收到消息: " CR LF + that text to `log`
  // (null: nothing is logged) and parses it. Throws XmlError when the text is
  // not accepted or holds no element.
  //
  // With `masked_name_child`, the logged text shows a guest name masked
  // (MaskName, log/IdentityMask.h), the rest as it arrived: the text of the
  // root's child at that position, as it stands in the request, and every
  // text inside that child masked whole. A request that is not accepted
  // shows every text between its tags masked as a name, since the name
  // cannot be told from the rest there.
  TRequestDocument(TLogFile* log, Utf8View request,
                   std::optional<int> masked_name_child = std::nullopt);

  // The document's first top-level element.
  const TXmlNode& Root() const { return *root_; }
  // The root's "type" attribute (name matched without regard to case, empty
  // when absent) with bytes 0 to 32 removed at both ends.
  const std::string& Type() const { return type_; }

 private:
  TXmlDocument document_;
  const TXmlNode* root_ = nullptr;
  std::string type_;
};

// Writes the log entry of a received request: "收到消息: " CR LF + the
// request in local text. `log` may be null (nothing is logged).
void LogReceivedRequest(TLogFile* log, const LocalText& local_request);

// The child of `root` at `index`, counted over every node the reader keeps.
// Throws ReasonedError ("Request child <index> is missing"; its reason
// "请求缺少第 <index> 个子节点（从 0 起数）") when there is none: the request
// is abandoned.
const TXmlNode& RequiredChild(const TXmlNode& root, int index);

// Writes `local_document` as UTF-8 followed by exactly one zero byte, in one
// write, with no length prefix and no line end. Write errors are swallowed:
// the peer is gone and the listener closes the connection next.
void SendFramedResponse(TConnection& connection, LocalView local_document);

}  // namespace kq
