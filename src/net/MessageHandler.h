// What the request listener expects of a handler: one handler per accepted
// connection, ProcessMessage called once on a request thread with the request
// line's bytes, then the handler is destroyed and the connection closed. The
// listener deals in bytes only; the handler converts the request to local
// text once, and its response back to UTF-8 once.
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
  // Handles one request line: its bytes as received (UTF-8 from the peer,
  // the line end removed). Writes its response, if any, to `connection`.
  // May throw: the connection is then closed without (further) response.
  virtual void ProcessMessage(TConnection& connection, std::string_view request) = 0;
};

// Creates the mode's handler for a new connection; called on a request thread.
using HandlerFactory = std::function<std::unique_ptr<TMessageHandler>()>;

}  // namespace kq
