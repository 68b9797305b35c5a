// What the request listener expects of a handler: one handler per accepted
// connection, ProcessMessage called once on a request thread with the request
// line's bytes. A request that needs the mode's device hands that part back
// as a device step, which the listener runs when the device is free, and the
// step hands back the answer; the handler is destroyed after its last step,
// then the connection is closed.
// The listener hands the request on as the UTF-8 it is (a Utf8View of the
// line it read, no copy); the handler converts it to local (GBK) text once,
// and its response back to UTF-8 once (SendFramedResponse, XmlRequest.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "text/EncodedText.h"

namespace kq {

// The peer of one request, as a handler sees it.
class TConnection {
 public:
  virtual ~TConnection() = default;
  // Sends `bytes` to the peer in one write: the wire's bytes, UTF-8 text and
  // its framing. Throws std::runtime_error when the connection cannot carry
  // them (closed, reset).
  virtual void Write(std::string_view bytes) = 0;

  // What the handler tells about the request for the server's counters; a
  // connection that keeps none ignores them. NoteType: the request's type as
  // the mode knows it, or "other" for a type the mode does not serve, once
  // the line was read as a request (never told: the line was no request).
  // `type` must stay valid as long as the connection (a constant).
  // NoteResult: the result code of the answer about to be written ("200",
  // "500", ...), a short text of no personal data.
  virtual void NoteType(std::string_view /*type*/) {}
  virtual void NoteResult(std::string_view /*result*/) {}
};

// The request type of a request whose type the mode does not serve.
inline constexpr std::string_view kOtherRequestType = "other";

// What answers a request once its device call is done: the response and its
// log lines. Run by the listener on a request thread with the request's
// connection, after the device is released; the handler that made it is
// still alive. May throw like ProcessMessage.
using AnswerStep = std::function<void(TConnection& connection)>;

// A device step's answer and how it is given. An ordered answer runs only
// after the ordered answers of the device steps that ended before its own
// (one at a time), for work that must follow the device's order, such as
// the record writes after a card; it never holds the device, and a slow one
// holds back the ordered answers only. Any other answer runs as soon as a
// request thread takes it.
struct TAnswer {
  TAnswer() = default;
  TAnswer(AnswerStep answer_step, bool in_order = false)  // NOLINT: an AnswerStep is an answer
      : step(std::move(answer_step)), ordered(in_order) {}

  explicit operator bool() const { return static_cast<bool>(step); }

  AnswerStep step;  // empty: the request is done
  bool ordered = false;
};

// The device call of a request that uses the mode's device. Run by the
// listener on a request thread, one step at a time in the order the requests
// arrived; the handler that made it is still alive. Returns what answers the
// request, which runs once the device has gone on to the next request;
// empty: the request is done. May throw like ProcessMessage.
using DeviceStep = std::function<TAnswer()>;

class TMessageHandler {
 public:
  virtual ~TMessageHandler() = default;
  // Handles one request line: its bytes as received (UTF-8 from the peer,
  // the line end removed; valid while the call runs). Everything up to the
  // device runs here (logging, parsing, checks), and writes its response, if
  // any, to `connection`. Never calls the device: returns the step that
  // does, or an empty step when the request is done. May throw: the
  // connection is then closed without (further) response.
  virtual DeviceStep ProcessMessage(TConnection& connection, Utf8View request) = 0;
};

// ProcessMessage, its device step and its answer on the calling thread: for
// callers that serve one request at a time by themselves (fuzzing, direct
// tests).
inline void ProcessWholeMessage(TMessageHandler& handler, TConnection& connection,
                                Utf8View request) {
  if (DeviceStep step = handler.ProcessMessage(connection, request)) {
    if (TAnswer answer = step()) answer.step(connection);
  }
}

// Creates the mode's handler for a new connection; called on a request thread.
using HandlerFactory = std::function<std::unique_ptr<TMessageHandler>()>;

}  // namespace kq
