#include "net/RequestListener.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio.hpp>

#include "base/Mutex.h"
#include "events/ServerEvents.h"
#include "log/LogFile.h"
#include "net/ClientAdmission.h"
#include "net/ClientFilter.h"
#include "net/Connection.h"
#include "net/DeviceLane.h"
#include "net/RefusalNotices.h"
#include "net/RequestPool.h"
#include "platform/Descriptors.h"
#include "text/LocalText.h"
#include "text/ReasonedError.h"

namespace kq {

namespace {

constexpr char kBindFailure[] = "Could not bind socket. Address and port are already in use.";
// The system's code for binding an address the machine does not have (asio
// names no error for it).
#ifdef _WIN32
constexpr int kAddressNotAvailable = WSAEADDRNOTAVAIL;
#else
constexpr int kAddressNotAvailable = EADDRNOTAVAIL;
#endif
constexpr char kStopTimeout[] = "Terminate Thread Timeout";
constexpr int kBacklog = 15;
constexpr std::chrono::milliseconds kStopPoll{250};
// Pause before accepting again after a failure such as running out of file
// descriptors, so the network thread does not spin on it; a connection that
// closes ends the pause at once.
constexpr std::chrono::milliseconds kAcceptRetry{250};
// How often the open connections are looked at for lines not delivered in
// time: a connection is closed within this much after its time is up.
constexpr std::chrono::milliseconds kSweepPeriod{1000};
using Clock = std::chrono::steady_clock;

// Runs a handler's part; returns its error's reason for the log, none when
// it succeeded. An error without a reason of its own (ReasonedError) is an
// unknown one: its message follows, converted to one GBK line.
template <typename Part>
std::optional<LocalText> ErrorOf(Part&& part) {
  try {
    part();
    return std::nullopt;
  } catch (const ReasonedError& e) {
    return e.Reason();
  } catch (const std::exception& e) {
    return LocalFromUtf8("未知错误：") + LocalLineFromUtf8(e.what());
  } catch (...) {
    return LocalFromUtf8("未知错误");
  }
}

// What the accepting thread, the network thread, the connections and the
// request jobs share. Held by shared_ptr by each of them, so a request thread
// still running after the listener is gone never reaches freed state.
class ListenerCore : public TConnectionOwner, public std::enable_shared_from_this<ListenerCore> {
 public:
  ListenerCore(std::shared_ptr<const HandlerFactory> factory, size_t request_threads,
               std::shared_ptr<TLogFile> log, size_t max_connections,
               const TRequestListener::Limits& limits, std::shared_ptr<TServerEvents> events,
               std::string mode_name)
      : factory_(std::move(factory)),
        pool_(TRequestPool::Create(request_threads)),
        log_(std::move(log)),
        max_connections_(max_connections),
        admission_(limits.client_filter, limits.max_connections_per_client),
        request_timeout_(limits.request_timeout),
        events_(std::move(events)),
        mode_name_(std::move(mode_name)) {}

  // Any thread: the limits of the connections accepted from now on. A
  // connection already open keeps its time limit, set when it started.
  void ChangeLimits(const TRequestListener::Limits& limits) EXCLUDES(mutex_) {
    admission_.Change(limits.client_filter, limits.max_connections_per_client);
    MutexLock lock(&mutex_);
    request_timeout_ = limits.request_timeout;
  }

  // Declared first: the sockets and timers below belong to them and go
  // before them. The network thread runs `io` (reads, writes, time limits);
  // the accepting thread runs `accept_io`, which holds nothing but the
  // listening socket, so the backlog is drained as fast as peers arrive,
  // whatever the work of the connections just accepted.
  asio::io_context io{1};
  asio::io_context accept_io{1};
  asio::ip::tcp::acceptor acceptor{accept_io};

  // Accepting thread: waits for the next peer, then takes every peer waiting.
  void Accept() {
    acceptor.async_accept(
        io, next_peer_,
        [self = shared_from_this()](const asio::error_code& error, asio::ip::tcp::socket socket) {
          if (error == asio::error::operation_aborted || self->Closing()) return;
          self->DrainBacklog(error, std::move(socket));
        });
  }

  // Accepting thread: after `socket` (or its error), accepts until the
  // backlog is empty, admitting or refusing each peer at once; the admitted
  // are handed to the network thread in batches, which sets them up while
  // accepting goes on.
  void DrainBacklog(asio::error_code error, asio::ip::tcp::socket socket) {
    std::vector<Accepted> batch;
    for (;;) {
      if (error == asio::error::would_block || error == asio::error::try_again) {
        // Caught up with every peer waiting: an episode of pauses ends.
        paused_since_log_ = false;
        Accept();
        break;
      }
      if (error && error != asio::error::connection_aborted) {
        PauseAfterFailure(error);
        break;
      }
      if (!error && Admit(socket, next_peer_.address())) {
        batch.push_back({std::move(socket), next_peer_.address()});
        if (batch.size() == kBatch) Hand(batch);
      }
      if (PauseAtConnectionLimit()) {
        LogPause("已达连接数上限 " + std::to_string(max_connections_));
        break;
      }
      socket = acceptor.accept(io, next_peer_, error);
    }
    Hand(batch);
  }

  // Accepting thread: out of descriptors (or another failure of accept).
  // The spare descriptor is given up for the log line. The system refuses
  // an accept for want of a descriptor even when no peer waits; the line is
  // written only once a peer is kept out. Accepting resumes when a
  // connection closes, or after a short pause.
  void PauseAfterFailure(const asio::error_code& error) EXCLUDES(mutex_) {
    spare_descriptor_.Release();
    {
      MutexLock lock(&mutex_);
      accept_paused_ = true;
    }
    if (PeersWaiting()) LogPause(error.message());
    spare_descriptor_.Reserve();
    retry_timer_.expires_after(kAcceptRetry);
    retry_timer_.async_wait([self = shared_from_this()](const asio::error_code& timer_error) {
      if (!timer_error) self->ResumeAccepting();
    });
  }

  // Accepting thread: accepting has stopped until ResumeAccepting; the open
  // connections are served on. One log line per episode, not per retry: an
  // episode ends when accepting has caught up with the peers waiting.
  void LogPause(const std::string& reason) {
    if (!paused_since_log_ && log_) {
      try {
        log_->WriteLog(LocalFromUtf8("暂停接受新连接(") + LocalLineFromUtf8(reason) +
                       LocalFromUtf8(")，有连接关闭后继续接受"));
      } catch (...) {
        // Accepting resumes all the same.
      }
    }
    paused_since_log_ = true;
  }

  // Accepting thread: whether the peer of a connection just accepted is
  // served, and counted as open if so. One that is not is closed at once,
  // before anything is read or written, and logged once an hour per address
  // and reason (on the network thread).
  bool Admit(asio::ip::tcp::socket& socket, const asio::ip::address& peer) EXCLUDES(mutex_) {
    const TAdmission admission = admission_.Admit(peer);
    if (admission == TAdmission::kAdmitted) {
      MutexLock lock(&mutex_);
      ++open_;
      return true;
    }
    asio::error_code ignored;
    socket.close(ignored);
    if (events_) {
      events_->ConnectionRefused(admission == TAdmission::kNotAllowed
                                     ? ConnectionRefusal::kAllowList
                                     : ConnectionRefusal::kClientCap);
    }
    asio::post(io, [self = shared_from_this(), admission, address = Unmapped(peer).to_string()] {
      self->LogRefusal(admission, address);
    });
    return false;
  }

  // Network thread: the refusal's line, once an hour per address and reason.
  void LogRefusal(TAdmission admission, const std::string& address) {
    const bool not_allowed = admission == TAdmission::kNotAllowed;
    TRefusalNotices& notices = not_allowed ? not_allowed_notices_ : cap_notices_;
    if (!log_ || !notices.ShouldLog(address, TRefusalNotices::Clock::now())) return;
    const std::string reason = not_allowed ? "不在 AllowedClients 之内"
                                           : "已达 MaxConnectionsPerClient 上限 " +
                                                 std::to_string(admission_.PerClientCap());
    try {
      log_->WriteLog(LocalFromUtf8("拒绝来自 " + address + " 的连接：" + reason));
    } catch (...) {
      // Serving goes on without the line.
    }
  }

  // A socket accepted and admitted, on its way to the network thread.
  struct Accepted {
    asio::ip::tcp::socket socket;
    asio::ip::address peer;
  };
  // Connections handed to the network thread at a time while the backlog
  // is drained.
  static constexpr size_t kBatch = 64;

  // Accepting thread: hands `batch` to the network thread and empties it.
  void Hand(std::vector<Accepted>& batch) {
    if (batch.empty()) return;
    asio::post(io, [self = shared_from_this(), batch = std::move(batch)]() mutable {
      self->StartConnections(batch);
    });
    batch = std::vector<Accepted>();
    batch.reserve(kBatch);
  }

  // Network thread: each connection starts reading its line, under the time
  // limit of the moment. After a stop began, they are closed instead.
  void StartConnections(std::vector<Accepted>& batch) EXCLUDES(mutex_) {
    const auto now = Clock::now();
    bool timed = false;
    for (Accepted& accepted : batch) {
      auto connection = std::make_shared<TRequestConnection>(std::move(accepted.socket),
                                                             accepted.peer, shared_from_this());
      {
        MutexLock lock(&mutex_);
        if (closing_) break;  // the sockets close with the batch
        const bool limited = request_timeout_.count() > 0;
        timed = timed || limited;
        connections_.emplace(connection,
                             OpenConnection{accepted.peer, limited ? now + request_timeout_
                                                                   : Clock::time_point::max()});
      }
      // Every connection started is closed once, through ConnectionClosed.
      if (events_) events_->ConnectionOpened();
      connection->Start();
    }
    if (timed) WatchLineTimes();
  }

  // Network thread: while connections with a time limit are open, looks
  // once a period for those whose time to deliver their line is up
  // (RequestTimeoutSeconds). A sweep over the open connections costs no
  // timer per connection and keeps nothing of one that has delivered its
  // line or closed.
  void WatchLineTimes() {
    if (sweep_armed_) return;
    sweep_armed_ = true;
    sweep_timer_.expires_after(kSweepPeriod);
    sweep_timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      self->sweep_armed_ = false;
      if (!error) self->CloseLateLines();
    });
  }

  // Network thread: closes, unanswered, the connections still reading their
  // line when their time is up, as if the peer had gone.
  void CloseLateLines() EXCLUDES(mutex_) {
    const auto now = Clock::now();
    std::vector<std::shared_ptr<TRequestConnection>> late;
    bool timed = false;  // a connection with a time limit stays open
    {
      MutexLock lock(&mutex_);
      for (const auto& [connection, opened] : connections_) {
        if (opened.deadline == Clock::time_point::max()) continue;
        if (opened.deadline <= now && !connection->LineDelivered()) {
          late.push_back(connection);
        } else {
          timed = true;
        }
      }
    }
    for (const auto& connection : late) connection->Close();
    if (timed) WatchLineTimes();
  }

  // Accepting thread: stops accepting when the connections have reached the
  // limit. Checked and set under the lock that a closing connection takes,
  // so its close resumes accepting.
  bool PauseAtConnectionLimit() EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    if (!AtConnectionLimit()) return false;
    accept_paused_ = true;
    return true;
  }

  // Accepting thread: accepting again after a pause, if there is one and the
  // connections are below the limit.
  void ResumeAccepting() EXCLUDES(mutex_) {
    {
      MutexLock lock(&mutex_);
      if (closing_ || !accept_paused_ || AtConnectionLimit()) return;
      accept_paused_ = false;
    }
    retry_timer_.cancel();
    Accept();
  }

  // Whether peers wait in the backlog to be accepted.
  bool PeersWaiting() {
    return platform::PeersWaiting(static_cast<uintptr_t>(acceptor.native_handle()));
  }

  bool Closing() EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    return closing_;
  }

  bool AtConnectionLimit() const REQUIRES(mutex_) {
    return max_connections_ > 0 && open_ >= max_connections_;
  }

  // Accepting thread: stops accepting for good. Connections accepted and not
  // yet started are closed by the network thread.
  void CloseAcceptor() EXCLUDES(mutex_) {
    {
      MutexLock lock(&mutex_);
      closing_ = true;
    }
    asio::error_code ignored;
    acceptor.close(ignored);
    retry_timer_.cancel();
  }

  // Network thread, after CloseAcceptor: closes every open connection,
  // including those whose request is being handled.
  void CloseConnections() EXCLUDES(mutex_) {
    std::unordered_map<std::shared_ptr<TRequestConnection>, OpenConnection> open;
    {
      MutexLock lock(&mutex_);
      open = std::move(connections_);
      connections_.clear();
    }
    sweep_timer_.cancel();
    for (const auto& entry : open) entry.first->Close();
  }

  void LineReceived(std::shared_ptr<TRequestConnection> connection, std::string line) override {
    auto job = [self = shared_from_this(), connection, line = std::move(line)] {
      self->Serve(connection, line);
    };
    {
      MutexLock lock(&mutex_);
      ++serving_;
    }
    if (!pool_->Submit(std::move(job))) {
      {
        MutexLock lock(&mutex_);
        --serving_;
      }
      connection->Close();
    }
  }

  // Request thread: the handler's part up to the device; a device step goes
  // to the device lane (and runs here when the device is free), and the
  // connection stays open for it.
  void Serve(const std::shared_ptr<TRequestConnection>& connection, const std::string& line)
      EXCLUDES(mutex_) {
    // An error ends only this connection: not answered, not shown, logged
    // once with its text. The handler is destroyed before the connection is
    // closed, also when it throws.
    std::unique_ptr<TMessageHandler> handler;
    DeviceStep step;
    const std::optional<LocalText> error = ErrorOf([&] {
      handler = (*factory_)();
      // The wire carries UTF-8; the handler's conversion deals with bytes
      // that are not.
      if (handler) step = handler->ProcessMessage(*connection, Utf8View(line));
    });
    if (!step || error) {
      handler.reset();
      LogRequestError(error);
      {
        // Done before the peer sees the end, so that ActiveRequests never
        // counts an answered request.
        MutexLock lock(&mutex_);
        --serving_;
      }
      connection->Finish();
      return;
    }
    {
      MutexLock lock(&mutex_);
      --serving_;
      // Stopping: the connection is closed already, and the step is not
      // started.
      if (closing_) return;
      ++queued_steps_;
      // Told under the lock, so the last count told is the count now.
      if (events_) events_->DeviceWaiting(static_cast<size_t>(queued_steps_));
    }
    device_lane_.Run([self = shared_from_this(), connection,
                      handler = std::shared_ptr<TMessageHandler>(std::move(handler)),
                      step = std::move(step)]() mutable -> TDeviceLane::FollowUp {
      return self->RunDeviceStep(connection, std::move(handler), step);
    });
  }

  // At the device lane: one request's device step, unless the listener
  // stopped while the step waited its turn. Gives back what answers it,
  // which the lane runs once the device is released (on this thread when no
  // other step waits, else on another request thread). An ordered answer is
  // queued on the answer lane here, so the answer lane takes the answers in
  // the order their steps ended.
  TDeviceLane::FollowUp RunDeviceStep(const std::shared_ptr<TRequestConnection>& connection,
                                      std::shared_ptr<TMessageHandler> handler, DeviceStep& step)
      EXCLUDES(mutex_) {
    {
      MutexLock lock(&mutex_);
      --queued_steps_;
      if (events_) events_->DeviceWaiting(static_cast<size_t>(queued_steps_));
      if (closing_) {
        step = nullptr;
        return {};
      }
      ++running_steps_;
    }
    TAnswer answer;
    const std::optional<LocalText> error = ErrorOf([&] { answer = step(); });
    step = nullptr;
    if (!answer) {
      EndStep(*connection, handler, error);
      return {};
    }
    auto pending = std::make_shared<PendingAnswer>(
        PendingAnswer{connection, std::move(handler), std::move(answer.step)});
    TDeviceLane::FollowUp run = [self = shared_from_this(), pending] { self->RunAnswer(*pending); };
    if (!answer.ordered) return run;
    if (!answer_lane_.Enqueue([run]() -> TDeviceLane::FollowUp {
          run();
          return {};
        })) {
      return {};  // the thread at the answer lane runs it
    }
    return [self = shared_from_this()] { self->answer_lane_.Drain(); };
  }

  // A device step's answer and what it needs, handed from the device lane
  // to another request thread.
  struct PendingAnswer {
    std::shared_ptr<TRequestConnection> connection;
    std::shared_ptr<TMessageHandler> handler;
    AnswerStep answer;
  };

  // Request thread: a device step's answer.
  void RunAnswer(PendingAnswer& pending) EXCLUDES(mutex_) {
    const std::optional<LocalText> error = ErrorOf([&] { pending.answer(*pending.connection); });
    pending.answer = nullptr;
    EndStep(*pending.connection, pending.handler, error);
  }

  // The end of a request that had a device step: the handler is destroyed,
  // the error (if any) logged, and the connection closed.
  void EndStep(TRequestConnection& connection, std::shared_ptr<TMessageHandler>& handler,
               const std::optional<LocalText>& error) EXCLUDES(mutex_) {
    handler.reset();
    LogRequestError(error);
    {
      // Done before the peer sees the end, so that ActiveRequests never
      // counts an answered request.
      MutexLock lock(&mutex_);
      --running_steps_;
    }
    connection.Finish();
  }

  // Logs a handler's error, if any: the prefix and the error's reason.
  void LogRequestError(const std::optional<LocalText>& error) {
    if (!error || !log_) return;
    try {
      log_->WriteLog(LocalFromUtf8(kRequestErrorPrefix) + *error);
    } catch (...) {
      // The log is as unusable as the request: nothing more to do.
    }
  }

  // Requests being handled: on a request thread, or waiting for the device
  // or at it; after a stop, the waiting ones no longer count (they will not
  // start).
  int ActiveRequests() EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    return serving_ + running_steps_ + (closing_ ? 0 : queued_steps_);
  }

  // Ends the worker threads once their jobs are done; device steps still
  // queued then end without starting.
  void ShutdownThreads() { pool_->Shutdown(); }

  const std::shared_ptr<TRequestPool>& Pool() const { return pool_; }

  void ConnectionClosed(const std::shared_ptr<TRequestConnection>& connection) override
      EXCLUDES(mutex_) {
    std::optional<asio::ip::address> peer;
    {
      MutexLock lock(&mutex_);
      const auto found = connections_.find(connection);
      if (found != connections_.end()) {
        peer = found->second.peer;
        connections_.erase(found);
        --open_;
      }
      // Its descriptor is free again: accepting resumes if it waits for one.
      // Posted under the lock, so never once the listener closes: the
      // accepting loop may have ended, and a handler left queued would keep
      // this object alive for good.
      if (accept_paused_ && !closing_) {
        asio::post(accept_io, [self = shared_from_this()] { self->ResumeAccepting(); });
      }
    }
    if (peer) admission_.Release(*peer);
  }

  // Any thread, as the connection closes: the connection's end, and its
  // request's when a line arrived.
  void ConnectionEnding(const TRequestConnection& connection) override {
    if (!events_) return;
    events_->ConnectionClosed();
    const TRequestConnection::RequestRecord record = connection.Record();
    if (!record.arrived) return;
    const std::string client = Unmapped(connection.Peer()).to_string();
    RequestOutcome outcome;
    outcome.mode = mode_name_;
    outcome.type = record.type;
    outcome.result = record.result;
    outcome.duration =
        std::chrono::duration_cast<std::chrono::microseconds>(record.ended - record.arrival);
    outcome.client = client;
    events_->RequestDone(outcome);
  }

 private:
  const std::shared_ptr<const HandlerFactory> factory_;
  const std::shared_ptr<TRequestPool> pool_;  // the request threads
  const std::shared_ptr<TLogFile> log_;       // may be null
  const size_t max_connections_;              // 0: no limit
  TClientAdmission admission_;                // the client filter and the cap per client
  const std::shared_ptr<TServerEvents> events_;  // may be null
  const std::string mode_name_;

  // Accepting thread only.
  asio::ip::tcp::endpoint next_peer_;  // the peer of the accept under way
  asio::steady_timer retry_timer_{accept_io};
  bool paused_since_log_ = false;  // the pause is logged
  platform::SpareDescriptor spare_descriptor_;

  // Network thread only.
  TRefusalNotices not_allowed_notices_;
  TRefusalNotices cap_notices_;
  asio::steady_timer sweep_timer_{io};  // the next look for late lines
  bool sweep_armed_ = false;

  // Connections close on request threads as well as on the network thread.
  Mutex mutex_;
  // The time limit of connections starting from now on; 0: none.
  std::chrono::milliseconds request_timeout_ GUARDED_BY(mutex_);
  // The open connections, their peers' addresses and by when each must
  // have delivered its line (time_point::max(): no limit).
  struct OpenConnection {
    asio::ip::address peer;
    Clock::time_point deadline;
  };
  std::unordered_map<std::shared_ptr<TRequestConnection>, OpenConnection> connections_
      GUARDED_BY(mutex_);
  size_t open_ GUARDED_BY(mutex_) = 0;             // admitted and not yet closed
  bool accept_paused_ GUARDED_BY(mutex_) = false;  // waiting to accept again
  bool closing_ GUARDED_BY(mutex_) = false;        // the acceptor is closed
  int serving_ GUARDED_BY(mutex_) = 0;  // requests given to a request thread, not yet done there
  int queued_steps_ GUARDED_BY(mutex_) = 0;   // device steps waiting their turn
  int running_steps_ GUARDED_BY(mutex_) = 0;  // device steps started, not answered
  // The device steps, one at a time; an answer that other steps wait
  // behind goes to another request thread (the pool runs it at once or
  // queues it; a pool that refuses, stopped, leaves it to the lane).
  TDeviceLane device_lane_{
      [this](TDeviceLane::FollowUp& follow_up) { return pool_->Submit(follow_up); }};
  TDeviceLane answer_lane_;  // the ordered answers, one at a time, in device order
};

void RunLoop(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      // A handler let an error escape (out of memory): keep serving.
    }
  }
}

}  // namespace

class TRequestListener::Impl {
 public:
  Impl(HandlerFactory factory, Options options)
      : factory_(std::make_shared<const HandlerFactory>(std::move(factory))),
        options_(std::move(options)),
        limits_(options_.limits) {}

  void Activate(uint16_t port) {
    if (Active()) throw std::logic_error("The request listener is already active.");
    const size_t threads =
        options_.request_threads > 0 ? options_.request_threads : DefaultRequestThreads();
    // Never serve everyone for want of a list that was not understood.
    const TRequestListener::Limits limits = CurrentLimits();
    if (limits.client_filter && !limits.client_filter->Problem().empty()) {
      throw std::runtime_error(limits.client_filter->Problem());
    }
    const std::optional<asio::ip::address> address = ParseAddressLiteral(options_.address);
    if (!address) throw std::runtime_error("Invalid listen address '" + options_.address + "'");
    const asio::ip::tcp::endpoint endpoint(*address, port);
    auto core = std::make_shared<ListenerCore>(factory_, threads, options_.log,
                                               options_.max_connections, limits, options_.events,
                                               options_.mode_name);
    asio::error_code error;
    core->acceptor.open(endpoint.protocol(), error);
    if (error) throw std::runtime_error("Could not open a listening socket: " + error.message());
    // "::" takes IPv4 peers too, on every system that allows it (the
    // defaults differ).
    if (address->is_v6() && address->is_unspecified()) {
      asio::error_code ignored;
      core->acceptor.set_option(asio::ip::v6_only(false), ignored);
    }
    // A port another server listens on must fail. Linux refuses a second
    // listener even with SO_REUSEADDR, and without it Linux also refuses the
    // port while connections this server closed linger in TIME_WAIT, so a
    // restart right after serving would fail for a minute: set it there.
    // Windows binds a port whose connections linger without it, and with it
    // would let this server bind a port another program of the same user
    // listens on: leave it off there.
#ifndef _WIN32
    core->acceptor.set_option(asio::socket_base::reuse_address(true), error);
#endif
    if (!error) core->acceptor.bind(endpoint, error);
    if (!error) core->acceptor.listen(kBacklog, error);
    // The backlog is drained until an accept would block.
    if (!error) core->acceptor.non_blocking(true, error);
    if (error.value() == kAddressNotAvailable && error.category() == asio::system_category()) {
      throw std::runtime_error("Could not bind socket. Address " + address->to_string() +
                               " is not an address of this machine.");
    }
    if (error) throw std::runtime_error(kBindFailure);
    const uint16_t bound = core->acceptor.local_endpoint(error).port();

    work_.emplace(core->io.get_executor());
    accept_work_.emplace(core->accept_io.get_executor());
    try {
      network_ = std::thread([core] { RunLoop(core->io); });
      accepting_ = std::thread([core] { RunLoop(core->accept_io); });
    } catch (...) {
      accept_work_.reset();
      work_.reset();
      if (network_.joinable()) network_.join();
      throw;
    }
    asio::post(core->accept_io, [core] { core->Accept(); });

    MutexLock lock(&mutex_);
    core->ChangeLimits(limits_);  // changed while this activation started
    last_core_ = core;
    core_ = std::move(core);
    port_ = bound;
  }

  void Deactivate() {
    std::shared_ptr<ListenerCore> core;
    {
      MutexLock lock(&mutex_);
      core = core_;
    }
    if (!core) return;

    // The acceptor first: once its thread has ended, nothing more is handed
    // to the network thread.
    asio::post(core->accept_io, [core] { core->CloseAcceptor(); });
    accept_work_.reset();
    accepting_.join();
    std::promise<void> closed;
    asio::post(core->io, [&core, &closed] {
      core->CloseConnections();
      closed.set_value();
    });
    closed.get_future().wait();
    // Nothing can be handed to the network thread any more: the loop ends as
    // soon as the cancelled operations have completed.
    work_.reset();

    // The request threads run everything, device steps and their answers
    // included (an answer handed on is a job of theirs before its step's
    // job ends, and a queued ordered answer is run by the job at the answer
    // lane), so they are all that is waited for.
    const bool idle = core->Pool()->WaitIdle(options_.stop_wait, kStopPoll);
    core->ShutdownThreads();
    network_.join();
    {
      MutexLock lock(&mutex_);
      core_.reset();
      port_ = 0;
    }
    if (!idle) throw std::runtime_error(kStopTimeout);
  }

  bool Active() const {
    MutexLock lock(&mutex_);
    return core_ != nullptr;
  }

  void ChangeLimits(TRequestListener::Limits limits) {
    if (limits.client_filter && !limits.client_filter->Problem().empty()) {
      throw std::runtime_error(limits.client_filter->Problem());
    }
    MutexLock lock(&mutex_);
    if (core_) core_->ChangeLimits(limits);
    limits_ = std::move(limits);
  }

  TRequestListener::Limits CurrentLimits() const {
    MutexLock lock(&mutex_);
    return limits_;
  }

  uint16_t BoundPort() const {
    MutexLock lock(&mutex_);
    return port_;
  }

  int ActiveRequests() const {
    std::shared_ptr<ListenerCore> core;
    {
      MutexLock lock(&mutex_);
      core = last_core_;
    }
    return core ? core->ActiveRequests() : 0;
  }

 private:
  const std::shared_ptr<const HandlerFactory> factory_;
  const Options options_;

  mutable Mutex mutex_;
  // The limits of the next activation, and of the active one.
  TRequestListener::Limits limits_ GUARDED_BY(mutex_);
  std::shared_ptr<ListenerCore> core_ GUARDED_BY(mutex_);  // set while active
  // The core of the last activation, kept after a stop so that requests
  // still running are counted.
  std::shared_ptr<ListenerCore> last_core_ GUARDED_BY(mutex_);
  uint16_t port_ GUARDED_BY(mutex_) = 0;

  // Used only by Activate and Deactivate (one thread).
  std::thread network_;
  std::thread accepting_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> accept_work_;
};

TRequestListener::TRequestListener(HandlerFactory factory, Options options)
    : impl_(std::make_unique<Impl>(std::move(factory), std::move(options))) {}

TRequestListener::TRequestListener(HandlerFactory factory)
    : TRequestListener(std::move(factory), Options()) {}

TRequestListener::~TRequestListener() {
  try {
    Deactivate();
  } catch (...) {
  }
}

void TRequestListener::Activate(uint16_t port) { impl_->Activate(port); }
void TRequestListener::Deactivate() { impl_->Deactivate(); }
void TRequestListener::ChangeLimits(Limits limits) { impl_->ChangeLimits(std::move(limits)); }
bool TRequestListener::Active() const { return impl_->Active(); }
size_t TRequestListener::DefaultRequestThreads() {
  return std::max<size_t>(8, 4 * static_cast<size_t>(std::thread::hardware_concurrency()));
}
uint16_t TRequestListener::BoundPort() const { return impl_->BoundPort(); }
int TRequestListener::ActiveRequests() const { return impl_->ActiveRequests(); }

}  // namespace kq
