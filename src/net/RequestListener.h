// The TCP request listener: one listening socket (every IPv4 address unless
// told otherwise), one request line per connection, handled by a fresh
// handler. A client filter may keep peers out: such a connection is closed
// as soon as it is accepted, unread and unanswered.
//
// One thread accepts and does nothing else, so the backlog of 15 is drained
// as fast as peers arrive; reading runs on one network thread (asio), so an
// idle connection holds no thread. A connection whose line is complete (LF, one CR
// before it removed, at most 16384 bytes before the LF, a CR counted) is
// handed, as bytes, to a handler on one of a fixed number of request threads
// (a queue of jobs waits behind them). A handler's device step (see
// MessageHandler.h) goes to the device lane (DeviceLane.h): steps run one at
// a time in arrival order, on the request thread that finds the device free,
// so a hung device holds one thread whatever the number of requests waiting
// for it, and requests that need no device are answered meanwhile. A step's
// answer runs once the device is released: on the same request thread when
// no further step waits, otherwise on another, so the device goes on
// meanwhile; ordered answers (record writes) run one at a time in the order
// their steps ended, so a slow one holds back neither the device nor the
// other answers. When the request is done the handler is
// destroyed, the sending side shut down and the socket closed. A longer
// line, or a peer that closes before the LF, gets no response.
//
// Limits a client cannot exhaust: a cap on one address's open connections,
// and a time limit for a connection to deliver its line (Options).
//
// Thread-safety: Activate and Deactivate are called from one thread (the
// user-interface thread); ActiveRequests and ChangeLimits may be called from
// any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "net/MessageHandler.h"
#include "text/EncodedText.h"

namespace kq {

class TClientFilter;
class TLogFile;
class TServerEvents;

// The listening address unless told otherwise: every IPv4 address.
inline constexpr const char* kAllIPv4Addresses = "0.0.0.0";

class TRequestListener {
 public:
  // How long a stop waits for request threads to end.
  static constexpr std::chrono::milliseconds kStopWait{5000};

  // What the listener admits peers under, and how long it gives them.
  struct Limits {
    // The peers that may connect; null: everyone.
    std::shared_ptr<const TClientFilter> client_filter = nullptr;
    // Open connections one client address may hold; a further one is
    // closed as soon as it is accepted, unread and unanswered, and logged
    // once an hour per address. 0: no cap.
    size_t max_connections_per_client = 0;
    // The time a connection has to deliver its request line, counted from
    // its acceptance; one that has not is closed unanswered. 0: no limit.
    std::chrono::milliseconds request_timeout{0};
  };

  struct Options {
    // Receives one line each time accepting connections pauses: at
    // `max_connections`, or when accepting fails (out of file descriptors,
    // say), and one line an hour for each address the client filter keeps
    // out. May be null.
    std::shared_ptr<TLogFile> log;
    // The time Deactivate gives request threads (tests shorten it).
    std::chrono::milliseconds stop_wait = kStopWait;
    // Open connections at which accepting pauses, so that the requests of
    // the open connections still find file descriptors for the log and the
    // devices; 0: no limit.
    size_t max_connections = 0;
    // The most request threads; 0: DefaultRequestThreads(). One of them at
    // a time runs the device steps, so requests without one are answered
    // while the device is held only with 2 or more.
    size_t request_threads = 0;
    // The address to listen on: an IPv4 or IPv6 address literal
    // (ParseAddressLiteral, ClientFilter.h). "::" listens on every IPv6 and
    // every IPv4 address where the system allows both on one socket.
    std::string address = kAllIPv4Addresses;
    // Whom it serves and for how long it waits for a line; ChangeLimits
    // replaces them while serving.
    Limits limits{};
    // Told of connections opened, closed and refused, of the requests
    // waiting for the device, and of each request's end (one RequestDone
    // per line that arrived, a line too long included, when its connection
    // closes). Null: nobody is told.
    std::shared_ptr<TServerEvents> events = nullptr;
    // The mode's name in RequestDone ("member", "doorlock", "police").
    std::string mode_name{};
  };

  // Four per processor, at least 8: request threads log, parse, touch the
  // record store and write, and block in those calls; one at a time waits
  // for the device, and answers are handed on from it. With 4 on 2
  // processors, 32 clients got a tenth fewer answers a second than with 8.
  // A held device, a slow store call or peer leaves the others free. Threads
  // are started only as requests need them and end when idle.
  static size_t DefaultRequestThreads();

  // While accepting pauses, the open connections are served on, new peers
  // wait in the backlog, and accepting resumes as soon as a connection
  // closes (or, after a failure, after a short pause).
  TRequestListener(HandlerFactory factory, Options options);
  explicit TRequestListener(HandlerFactory factory);
  // Deactivates if still active (errors swallowed).
  ~TRequestListener();

  TRequestListener(const TRequestListener&) = delete;
  TRequestListener& operator=(const TRequestListener&) = delete;

  // Opens the listening socket on the options' address at `port` (backlog
  // 15) and starts accepting. A port that another socket listens on is
  // refused; connections of an earlier run still in TIME_WAIT do not block
  // it. Throws std::runtime_error, and the listener then stays inactive:
  // the client filter's Problem() when its list was not understood;
  // "Invalid listen address 'A'" for an address that is not a literal;
  // "Could not bind socket. Address A is not an address of this machine."
  // for an address the machine does not have; otherwise "Could not bind
  // socket. Address and port are already in use." when the port cannot be
  // bound.
  void Activate(uint16_t port);

  // Stops accepting (closes the listening socket and ends the accepting
  // thread), closes every open connection, then waits for the
  // requests under way (on request threads, and the one at the device) to
  // end, up to the stop wait (5000 ms), looking every 250 ms. Device steps
  // still waiting for their turn are not started. Throws
  // std::runtime_error("Terminate Thread Timeout") when some are still running
  // then; the listener is inactive all the same. Does nothing when inactive.
  void Deactivate();

  // Replaces the limits, for connections accepted from now on (and for a
  // later Activate): a connection already open keeps being served under the
  // limits it was accepted under, and no request is cut. Throws
  // std::runtime_error with the client filter's Problem() when its list was
  // not understood, changing nothing. Any thread.
  void ChangeLimits(Limits limits);

  bool Active() const;
  // The port actually bound (useful with port 0 in tests); 0 when inactive.
  uint16_t BoundPort() const;
  // Requests being handled: on a request thread, waiting for the device or
  // at it. After a stop, only those still running (waiting ones never start).
  int ActiveRequests() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Where the start and stop messages go: the window's information view, or
// standard output when headless.
class TInfoView {
 public:
  virtual ~TInfoView() = default;
  virtual void AddLine(Utf8View line) = 0;
};

// The window's start-up step: the mode's start message is added to `view`
// first, then the listener is activated on the mode's port. Throws
// what Activate throws (the message is already shown), and
// std::runtime_error("Invalid port number <port>") for a port outside
// 1..65535 (a hand-edited Option.ini), rather than listening elsewhere.
void StartListener(TRequestListener& listener, int32_t port, Utf8View start_message,
                   TInfoView& view);

// The operation log's line for a request whose handler failed, before the
// error's reason: a ReasonedError's Reason(), otherwise "未知错误：" and the
// error's message as one GBK line. The connection is closed unanswered.
// UTF-8 here; GBK in the log.
inline constexpr const char* kRequestErrorPrefix = "请求处理出错，未应答：";

// The stop message, the same in every mode.
inline constexpr Utf8View kStopMessage{"接口监听服务器已经停止。"};

// The window's closing step: Deactivate, then the stop message. Throws
// "Terminate Thread Timeout" (the stop message then is not added).
void StopListener(TRequestListener& listener, TInfoView& view);

}  // namespace kq
