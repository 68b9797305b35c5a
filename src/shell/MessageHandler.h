// What the request listener expects of a handler: one handler per accepted
// connection, ProcessMessage called once on a request thread with the decoded
// request line, then the handler is destroyed and the connection closed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kq {

// The peer of one request, as a handler sees it.
class TConnection {
 public:
  virtual ~TConnection() = default;
  // Sends `bytes` to the peer in one write. Throws std::runtime_error when the
  // connection cannot carry them (closed, reset).
  virtual void Write(std::string_view bytes) = 0;
};

class TMessageHandler {
 public:
  virtual ~TMessageHandler() = default;
  // Handles one request line (already decoded from UTF-8; empty when the line
  // was not valid UTF-8). Writes its response, if any, to `connection`. May
  // throw: the connection is then closed without (further) response.
  virtual void ProcessMessage(TConnection& connection, const std::u16string& request) = 0;
};

// Creates the mode's handler for a new connection; called on a request thread.
using HandlerFactory = std::function<std::unique_ptr<TMessageHandler>()>;

}  // namespace kq
