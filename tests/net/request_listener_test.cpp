// The request listener over real loopback TCP, with a handler that echoes the
// text it was given.
#include "net/RequestListener.h"

#ifndef _WIN32
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

#ifndef _WIN32
#include <dirent.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio.hpp>

#include "log/LogFile.h"
#include "net/ClientFilter.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq {
namespace {

using namespace std::chrono_literals;
using test::Request;

// What the handlers saw, shared between the test and the request threads.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> texts;  // every ProcessMessage, in order
  int created = 0;
  int destroyed = 0;
  int blocked = 0;                 // handlers waiting at the gate
  bool gate_open = false;          // lets "block" requests go on
  int write_failures = 0;          // Write threw
  std::vector<std::string> steps;  // every device step begun, in order
  int at_device = 0;               // device steps running
  int most_at_device = 0;          // the most ever running at once
  bool device_open = false;        // lets device steps go on

  void OpenDevice() {
    std::lock_guard<std::mutex> lock(mutex);
    device_open = true;
    changed.notify_all();
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(mutex);
    gate_open = true;
    changed.notify_all();
  }
  bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, condition);
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(texts.size());
  }
};

// Answers "echo:" + the line's bytes + 0x00. The text "block" waits for the
// gate first; "throw" throws without answering; "write-throw" answers, then
// throws; "big" answers kBigResponse (more than a socket takes at once). A
// text beginning with "dev" is answered by a device step that waits for the
// device to be open.
const std::string kBigResponse = std::string(16 << 20, 'b') + std::string(1, '\0');

class EchoHandler : public TMessageHandler {
 public:
  explicit EchoHandler(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {
    std::lock_guard<std::mutex> lock(recorder_->mutex);
    ++recorder_->created;
  }
  ~EchoHandler() override {
    std::lock_guard<std::mutex> lock(recorder_->mutex);
    ++recorder_->destroyed;
    recorder_->changed.notify_all();
  }

  DeviceStep ProcessMessage(TConnection& connection, Utf8View line) override {
    const std::string_view request = line.bytes();
    if (request.substr(0, 3) == "dev") {
      {
        std::lock_guard<std::mutex> lock(recorder_->mutex);
        recorder_->texts.emplace_back(request);
        recorder_->changed.notify_all();
      }
      return [this, text = std::string(request)]() -> AnswerStep {
        {
          std::unique_lock<std::mutex> lock(recorder_->mutex);
          recorder_->steps.push_back(text);
          ++recorder_->at_device;
          recorder_->most_at_device = std::max(recorder_->most_at_device, recorder_->at_device);
          recorder_->changed.notify_all();
          recorder_->changed.wait(lock, [this] { return recorder_->device_open; });
          --recorder_->at_device;
        }
        return [this, text](TConnection& peer) { Answer(peer, text); };
      };
    }
    {
      std::unique_lock<std::mutex> lock(recorder_->mutex);
      recorder_->texts.emplace_back(request);
      recorder_->changed.notify_all();
      if (request == "block") {
        ++recorder_->blocked;
        recorder_->changed.notify_all();
        recorder_->changed.wait(lock, [this] { return recorder_->gate_open; });
        --recorder_->blocked;
      }
    }
    if (request == "throw") throw std::runtime_error("handler failure");
    Answer(connection, request);
    if (request == "write-throw") throw std::runtime_error("after the answer");
    return {};
  }

 private:
  void Answer(TConnection& connection, std::string_view request) {
    try {
      connection.Write(request == "big" ? kBigResponse
                                        : "echo:" + std::string(request) + std::string(1, '\0'));
    } catch (const std::runtime_error&) {
      std::lock_guard<std::mutex> lock(recorder_->mutex);
      ++recorder_->write_failures;
      recorder_->changed.notify_all();
      throw;
    }
  }

 private:
  std::shared_ptr<Recorder> recorder_;
};

HandlerFactory EchoFactory(std::shared_ptr<Recorder> recorder) {
  return [recorder] { return std::make_unique<EchoHandler>(recorder); };
}

std::string Echo(const std::string& text) { return "echo:" + text + std::string(1, '\0'); }

// One client connection held open by the test.
class Peer {
 public:
  explicit Peer(uint16_t port) : socket_(io_) {
    asio::error_code error;
    socket_.connect({asio::ip::address_v4::loopback(), port}, error);
    if (error) throw std::runtime_error("connect failed");
  }

  void Send(const std::string& bytes) {
    asio::error_code error;
    ASSERT_EQ(asio::write(socket_, asio::buffer(bytes), error), bytes.size()) << error.message();
  }
  void HalfClose() {
    asio::error_code error;
    socket_.shutdown(asio::socket_base::shutdown_send, error);
  }

  // Everything received until the server closed; nullopt when `limit` ran out.
  std::optional<std::string> ReadToEnd(std::chrono::milliseconds limit = 20s) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (!WaitForData(left)) continue;
      char buffer[4096];
      asio::error_code error;
      const size_t n = socket_.read_some(asio::buffer(buffer), error);
      if (error || n == 0) return bytes;
      bytes.append(buffer, n);
    }
  }

  // True when nothing has arrived and the server has not closed.
  bool QuietAndOpen() {
    asio::error_code error;
    socket_.non_blocking(true, error);
    char byte;
    socket_.receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, error);
    asio::error_code ignored;
    socket_.non_blocking(false, ignored);
    return error == asio::error::would_block;
  }

  // Waits until something has arrived (or the server closed); false when
  // `limit` ran out first. Reads nothing.
  bool WaitForData(std::chrono::milliseconds limit = 20s) {
    bool ready = false;
    socket_.async_wait(asio::socket_base::wait_read,
                       [&ready](const asio::error_code& error) { ready = !error; });
    io_.restart();
    if (io_.run_for(limit) == 0) {
      socket_.cancel();
      io_.restart();
      io_.run();
    }
    return ready;
  }

  // Bytes sent that the server's end has not acknowledged yet: zero when
  // everything sent lies in its receive queue (or has been read from it).
  // Windows keeps no such count: 0 there, so waits on it end at once.
  int Unacknowledged() {
#ifdef _WIN32
    return 0;
#else
    int bytes = -1;
    return ioctl(socket_.native_handle(), SIOCOUTQ, &bytes) == 0 ? bytes : -1;
#endif
  }

  uint16_t LocalPort() const {
    asio::error_code error;
    return socket_.local_endpoint(error).port();
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

// Checks `condition` until it holds; false when `limit` ran out first. For
// states of the kernel's sockets, which raise no event.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// True when the listener on `port` has read every byte `peer` sent: the
// server's end acknowledged them all, and holds none of them unread.
bool ServerReadEverything(Peer& peer, uint16_t port) {
  if (peer.Unacknowledged() != 0) return false;
  const uint16_t peer_port = peer.LocalPort();
  for (const test::TcpSocketInfo& socket : test::TcpSockets()) {
    if (socket.local_port == port && socket.remote_port == peer_port) return socket.unread == 0;
  }
  return false;
}

constexpr std::chrono::milliseconds kShortStopWait{300};

class RequestListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { listener_.Activate(0); }
  uint16_t port() const { return listener_.BoundPort(); }

  std::vector<std::string> LogEntries() const { return test::LogEntries(log_->FileName); }

  test::TempDir dir_;
  std::shared_ptr<TLogFile> log_ = std::make_shared<TLogFile>(dir_.File("20240310.LOG"));
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  // A short stop wait keeps the time-out tests quick; the product's 5000 ms
  // is checked with the command line.
  TRequestListener listener_{EchoFactory(recorder_),
                             TRequestListener::Options{log_, kShortStopWait, 0}};
};

TEST_F(RequestListenerTest, LineEndingsAndLengthLimit) {
  const std::string max_line(16384, 'a');
  struct Case {
    const char* name;
    std::string sent;
    bool half_close;
    bool processed;
    std::string text;  // the line as the handler must see it
  };
  const Case cases[] = {
      {"LF", "<Req/>\n", false, true, "<Req/>"},
      {"CR LF", "<Req/>\r\n", false, true, "<Req/>"},
      {"only one CR removed", "x\r\r\n", false, true, "x\r"},
      {"CR inside the line kept", "a\rb\n", false, true, "a\rb"},
      {"empty line", "\n", false, true, ""},
      {"empty line with CR", "\r\n", false, true, ""},
      {"16384 bytes", max_line + "\n", false, true, max_line},
      {"16383 bytes and CR", max_line.substr(1) + "\r\n", false, true, max_line.substr(1)},
      {"16384 bytes and CR", max_line + "\r\n", false, false, ""},
      {"16385 bytes", max_line + "a\n", false, false, ""},
      {"16385 bytes without LF", max_line + "a", false, false, ""},
      {"partial line, half-closed", "<Req type=\"ReadMemberCard\">", true, false, ""},
      {"nothing, half-closed", "", true, false, ""},
      {"only the first of two lines", "first\nsecond\n", false, true, "first"},
      // The handler gets the bytes as they came; it decodes them.
      {"invalid UTF-8 as it came", "A\xC3\n", false, true, "A\xC3"},
      {"GBK bytes as they came", "\xC4\xE3\n", false, true, "\xC4\xE3"},
      {"UTF-8 as it came", "\xE4\xBD\xA0\n", false, true, "\xE4\xBD\xA0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int calls_before = recorder_->Calls();
    const test::Reply reply = test::Exchange(port(), c.sent, c.half_close);
    ASSERT_TRUE(reply.closed) << "the server must close the connection";
    if (c.processed) {
      EXPECT_EQ(reply.bytes, Echo(c.text));
      std::lock_guard<std::mutex> lock(recorder_->mutex);
      ASSERT_EQ(recorder_->texts.size(), static_cast<size_t>(calls_before + 1));
      EXPECT_EQ(recorder_->texts.back(), c.text);
    } else {
      EXPECT_EQ(reply.bytes, "");
      EXPECT_EQ(recorder_->Calls(), calls_before) << "nothing may be processed";
    }
  }
}

TEST_F(RequestListenerTest, LineArrivingInPiecesIsProcessedOnce) {
  Peer peer(port());
  peer.Send("<Req ");
  // The first piece is read on its own before the rest is sent.
  ASSERT_TRUE(Eventually([&] { return ServerReadEverything(peer, port()); }));
  EXPECT_EQ(recorder_->Calls(), 0);
  peer.Send(std::string(8000, 'x'));
  peer.Send("/>\r");
  peer.Send("\nrest");
  EXPECT_EQ(peer.ReadToEnd(), Echo("<Req " + std::string(8000, 'x') + "/>"));
  EXPECT_EQ(recorder_->Calls(), 1);
}

TEST_F(RequestListenerTest, BytesArrivingAfterTheLineAreIgnoredAndDoNotSpoilTheAnswer) {
  Peer peer(port());
  peer.Send("block\n");
  ASSERT_TRUE(recorder_->WaitFor([this] { return recorder_->blocked == 1; }));
  peer.Send("second\n" + std::string(100000, 'z'));
  // They have all reached the server before the answer is written.
  ASSERT_TRUE(Eventually([&] { return peer.Unacknowledged() == 0; }));
  recorder_->OpenGate();
  EXPECT_EQ(peer.ReadToEnd(), Echo("block"));
  EXPECT_EQ(recorder_->Calls(), 1);
}

TEST_F(RequestListenerTest, HandlerErrorsEndOnlyTheirConnection) {
  // An error before any answer: closed without response.
  test::Reply reply = Request(port(), "throw");
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, "");
  // An error after the answer: the answer stands.
  reply = Request(port(), "write-throw");
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, Echo("write-throw"));
  // The listener goes on.
  EXPECT_EQ(Request(port(), "next").bytes, Echo("next"));
  // Each error is logged once, before the connection closes; an error
  // without a reason of its own is an unknown one, its message following.
  EXPECT_EQ(LogEntries(),
            (std::vector<std::string>{
                Utf8ToLocal(kRequestErrorPrefix) + Utf8ToLocal("未知错误：handler failure"),
                Utf8ToLocal(kRequestErrorPrefix) + Utf8ToLocal("未知错误：after the answer")}));
}

TEST_F(RequestListenerTest, LargeResponseArrivesWhole) {
  const test::Reply reply = Request(port(), "big");
  EXPECT_TRUE(reply.closed);
  EXPECT_TRUE(reply.bytes == kBigResponse) << reply.bytes.size() << " bytes";
}

// With the product's stop wait: the stop returns as soon as closing the
// connection has ended the write, and only a write the close did not end
// would make it wait the whole time and fail, however busy the machine.
TEST(RequestListenerStop, StopEndsAWriteToAPeerThatDoesNotRead) {
  auto recorder = std::make_shared<Recorder>();
  TRequestListener listener(EchoFactory(recorder),
                            TRequestListener::Options{nullptr, TRequestListener::kStopWait, 0});
  listener.Activate(0);
  Peer stuck(listener.BoundPort());  // never reads
  stuck.Send("big\n");
  // The answer has begun to arrive: the handler is inside Write, which cannot
  // end while the peer does not read (16 MiB are more than both sockets hold).
  ASSERT_TRUE(stuck.WaitForData());
  EXPECT_NO_THROW(listener.Deactivate()) << "the stop waited out the write";
  std::lock_guard<std::mutex> lock(recorder->mutex);
  EXPECT_EQ(recorder->write_failures, 1);
  EXPECT_EQ(recorder->destroyed, 1);
}

TEST_F(RequestListenerTest, HandlerIsDestroyedBeforeThePeerSeesTheEnd) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Request(port(), "x").bytes, Echo("x"));
    std::lock_guard<std::mutex> lock(recorder_->mutex);
    ASSERT_EQ(recorder_->destroyed, recorder_->created);
  }
}

TEST_F(RequestListenerTest, SilentAndSlowClientsDoNotStallOthers) {
  Peer silent(port());
  Peer partial(port());
  partial.Send("<Req type=");
  Peer slow(port());
  slow.Send("block\n");
  ASSERT_TRUE(recorder_->WaitFor([this] { return recorder_->blocked == 1; }));

  // Others are served meanwhile, many at once.
  std::vector<std::future<test::Reply>> replies;
  for (int i = 0; i < 40; ++i) {
    replies.push_back(std::async(std::launch::async,
                                 [this, i] { return Request(port(), "n" + std::to_string(i)); }));
  }
  for (int i = 0; i < 40; ++i) EXPECT_EQ(replies[i].get().bytes, Echo("n" + std::to_string(i)));

  // No greeting, no time-out: the idle ones are still open and have nothing.
  EXPECT_TRUE(silent.QuietAndOpen());
  EXPECT_TRUE(partial.QuietAndOpen());
  EXPECT_TRUE(slow.QuietAndOpen());

  recorder_->OpenGate();
  EXPECT_EQ(slow.ReadToEnd(), Echo("block"));
  partial.Send("\"x\"/>\n");
  EXPECT_EQ(partial.ReadToEnd(), Echo("<Req type=\"x\"/>"));
}

TEST_F(RequestListenerTest, StopClosesConnectionsAndWaitsForRunningRequests) {
  Peer idle(port());
  Peer busy(port());
  busy.Send("block\n");
  ASSERT_TRUE(recorder_->WaitFor([this] { return recorder_->blocked == 1; }));
  EXPECT_EQ(listener_.ActiveRequests(), 1);

  struct Lines : TInfoView {
    std::vector<std::string> lines;
    void AddLine(Utf8View line) override { lines.emplace_back(line.bytes()); }
  } view;
  const uint16_t old_port = port();
  auto stopped = std::async(std::launch::async, [&] { StopListener(listener_, view); });

  // Both sockets are closed at once, the one in flight included.
  EXPECT_EQ(idle.ReadToEnd(), "");
  EXPECT_EQ(busy.ReadToEnd(), "");
  EXPECT_FALSE(test::PortAcceptsConnections(old_port)) << "no longer accepting";
  // The stop waits for the handler.
  EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout);

  recorder_->OpenGate();
  stopped.get();  // no timeout error
  EXPECT_FALSE(listener_.Active());
  EXPECT_EQ(listener_.BoundPort(), 0);
  EXPECT_EQ(listener_.ActiveRequests(), 0);
  EXPECT_EQ(view.lines, std::vector<std::string>{std::string(kStopMessage.bytes())});
  std::lock_guard<std::mutex> lock(recorder_->mutex);
  EXPECT_EQ(recorder_->write_failures, 1) << "writing to a closed connection must fail";
  EXPECT_EQ(recorder_->destroyed, recorder_->created);
}

TEST_F(RequestListenerTest, StopGivesUpAfterTheStopWaitAndStragglerEndsSafely) {
  Peer busy(port());
  busy.Send("block\n");
  ASSERT_TRUE(recorder_->WaitFor([this] { return recorder_->blocked == 1; }));

  struct Lines : TInfoView {
    std::vector<std::string> lines;
    void AddLine(Utf8View line) override { lines.emplace_back(line.bytes()); }
  } view;
  try {
    StopListener(listener_, view);
    ADD_FAILURE() << "the stop must time out";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Terminate Thread Timeout");
  }
  EXPECT_TRUE(view.lines.empty()) << "no stop message after a timeout";
  EXPECT_FALSE(listener_.Active());
  EXPECT_EQ(listener_.ActiveRequests(), 1);
  EXPECT_EQ(busy.ReadToEnd(), "");

  // The straggler finishes after the stop: its write fails, nothing breaks,
  // and the listener can be started again.
  recorder_->OpenGate();
  ASSERT_TRUE(recorder_->WaitFor([this] { return recorder_->destroyed == recorder_->created; }));
  EXPECT_EQ(recorder_->write_failures, 1);
  listener_.Activate(0);
  EXPECT_EQ(Request(port(), "again").bytes, Echo("again"));
}

// Requests whose device step waits for the device hold no request thread:
// with two request threads, one held at the device, the steps run one at a
// time in the order the requests came, and a request without a step is
// answered meanwhile.
TEST(RequestListenerDeviceQueue, StepsRunOneAtATimeInArrivalOrderWhileOthersAreAnswered) {
  auto recorder = std::make_shared<Recorder>();
  TRequestListener listener(EchoFactory(recorder),
                            TRequestListener::Options{nullptr, kShortStopWait, 0, 2});
  listener.Activate(0);
  std::vector<std::unique_ptr<Peer>> peers;
  for (size_t i = 0; i < 5; ++i) {
    peers.push_back(std::make_unique<Peer>(listener.BoundPort()));
    peers.back()->Send("dev" + std::to_string(i) + "\n");
    // The first holds a request thread at the device; the other thread takes
    // the next request only after this one's step is queued.
    ASSERT_TRUE(recorder->WaitFor([&] { return recorder->texts.size() == i + 1; }));
    if (i == 0) {
      ASSERT_TRUE(recorder->WaitFor([&] { return recorder->at_device == 1; }));
    }
  }
  ASSERT_TRUE(recorder->WaitFor([&] { return recorder->at_device == 1; }));
  EXPECT_EQ(Request(listener.BoundPort(), "x").bytes, Echo("x"))
      << "answered while the device is held";
  EXPECT_EQ(listener.ActiveRequests(), 5);

  recorder->OpenDevice();
  for (size_t i = 0; i < peers.size(); ++i) {
    EXPECT_EQ(peers[i]->ReadToEnd(), Echo("dev" + std::to_string(i)));
  }
  ASSERT_TRUE(recorder->WaitFor([&] { return recorder->destroyed == recorder->created; }));
  EXPECT_EQ(recorder->steps, (std::vector<std::string>{"dev0", "dev1", "dev2", "dev3", "dev4"}));
  EXPECT_EQ(recorder->most_at_device, 1);
  EXPECT_EQ(listener.ActiveRequests(), 0);
}

// A handler whose device step is done at once and whose answer, for a text
// with "hold" in it, waits for a gate; "ordered" in the text makes the
// answer an ordered one. Records when steps and answers begin and end.
struct AnswerLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool gate_open = false;

  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
    changed.notify_all();
  }
  bool WaitFor(const std::string& event) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(
        lock, 20s, [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
};

class GatedAnswerHandler : public TMessageHandler {
 public:
  explicit GatedAnswerHandler(std::shared_ptr<AnswerLog> log) : log_(std::move(log)) {}

  DeviceStep ProcessMessage(TConnection&, Utf8View line) override {
    const std::string_view request = line.bytes();
    return [this, text = std::string(request)]() -> TAnswer {
      log_->Add("step " + text);
      const bool ordered = text.find("ordered") != std::string::npos;
      return TAnswer(
          [this, text](TConnection& peer) {
            log_->Add("answer " + text);
            if (text.find("hold") != std::string::npos) {
              std::unique_lock<std::mutex> lock(log_->mutex);
              log_->changed.wait(lock, [this] { return log_->gate_open; });
            }
            log_->Add("answered " + text);
            peer.Write(Echo(text));
          },
          ordered);
    };
  }

 private:
  const std::shared_ptr<AnswerLog> log_;
};

// An answer runs after the device is released, so a slow one holds the
// device for no other request; ordered answers wait for the ordered answers
// before them, the others for nothing.
TEST(RequestListenerDeviceQueue, AnswersRunOffTheDeviceAndOrderedOnesInTurn) {
  auto log = std::make_shared<AnswerLog>();
  TRequestListener listener([log] { return std::make_unique<GatedAnswerHandler>(log); },
                            TRequestListener::Options{nullptr, kShortStopWait, 0, 4});
  listener.Activate(0);
  const uint16_t port = listener.BoundPort();

  auto held = std::async(std::launch::async, [&] { return Request(port, "ordered-hold").bytes; });
  ASSERT_TRUE(log->WaitFor("answer ordered-hold"));
  // Its answer is under way on the thread that ran its step: the device
  // takes the next steps all the same, and a plain answer is given.
  EXPECT_EQ(Request(port, "plain").bytes, Echo("plain"));
  auto next = std::async(std::launch::async, [&] { return Request(port, "ordered-next").bytes; });
  ASSERT_TRUE(log->WaitFor("step ordered-next"));
  EXPECT_EQ(Request(port, "plain-after").bytes, Echo("plain-after"));

  {
    std::lock_guard<std::mutex> lock(log->mutex);
    log->gate_open = true;
    log->changed.notify_all();
  }
  EXPECT_EQ(held.get(), Echo("ordered-hold"));
  EXPECT_EQ(next.get(), Echo("ordered-next"));
  std::lock_guard<std::mutex> lock(log->mutex);
  const auto at = [&](const std::string& event) {
    return std::find(log->events.begin(), log->events.end(), event) - log->events.begin();
  };
  EXPECT_LT(at("answered ordered-hold"), at("answer ordered-next"))
      << testing::PrintToString(log->events);
  EXPECT_LT(at("answered plain-after"), at("answered ordered-hold"));
}

// At a stop, the step at the device is waited for (and outlasts the stop
// wait here); the steps still waiting are never started.
TEST_F(RequestListenerTest, StopLeavesWaitingDeviceStepsUnstarted) {
  Peer held(port());
  held.Send("devheld\n");
  ASSERT_TRUE(recorder_->WaitFor([this] { return recorder_->at_device == 1; }));
  Peer waiting(port());
  waiting.Send("devwaiting\n");
  ASSERT_TRUE(recorder_->WaitFor([this] { return recorder_->texts.size() == 2; }));

  EXPECT_THROW(listener_.Deactivate(), std::runtime_error);
  EXPECT_EQ(listener_.ActiveRequests(), 1) << "only the step at the device";
  EXPECT_EQ(held.ReadToEnd(), "");
  EXPECT_EQ(waiting.ReadToEnd(), "");

  recorder_->OpenDevice();
  ASSERT_TRUE(recorder_->WaitFor([this] { return recorder_->destroyed == recorder_->created; }));
  EXPECT_EQ(recorder_->steps, std::vector<std::string>{"devheld"});
  EXPECT_EQ(recorder_->write_failures, 1);
  EXPECT_TRUE(Eventually([this] { return listener_.ActiveRequests() == 0; }));
}

#ifndef _WIN32
// The threads of this process.
long ThreadCount() {
  long count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// However many requests wait for a held device, the listener runs at most
// its accepting thread, its network thread and its request threads (one of
// them at the device).
TEST(RequestListenerDeviceQueue, WaitingRequestsCostNoThreads) {
  auto recorder = std::make_shared<Recorder>();
  constexpr size_t kRequestThreads = 2;
  // A helper thread a runtime starts along with the first thread of the
  // process (ThreadSanitizer's) belongs to the baseline.
  std::thread([] {}).join();
  const long before = ThreadCount();
  TRequestListener listener(EchoFactory(recorder),
                            TRequestListener::Options{nullptr, kShortStopWait, 0, kRequestThreads});
  listener.Activate(0);
  const long bound = before + 2 + static_cast<long>(kRequestThreads);

  // Plain sockets on one io_context: one descriptor per waiting request.
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> peers;
  for (const size_t waiting : {10u, 100u, 300u}) {
    while (peers.size() < waiting) {
      peers.emplace_back(io);
      peers.back().connect({asio::ip::address_v4::loopback(), listener.BoundPort()});
      asio::write(peers.back(), asio::buffer("dev" + std::to_string(peers.size()) + "\n"));
    }
    ASSERT_TRUE(recorder->WaitFor([&] { return recorder->texts.size() == waiting; }));
    ASSERT_TRUE(Eventually([&] { return listener.ActiveRequests() == static_cast<int>(waiting); }));
    EXPECT_LE(ThreadCount(), bound) << waiting << " requests waiting";
  }
  EXPECT_EQ(Request(listener.BoundPort(), "x").bytes, Echo("x"));

  recorder->OpenDevice();
  for (size_t i = 0; i < peers.size(); ++i) {
    std::string reply;
    asio::error_code error;
    asio::read(peers[i], asio::dynamic_buffer(reply), error);
    EXPECT_EQ(error, asio::error::eof);
    EXPECT_EQ(reply, Echo("dev" + std::to_string(i + 1)));
  }
  EXPECT_EQ(recorder->most_at_device, 1);
}
#endif

TEST(RequestListenerLifetime, StragglerOutlivesTheListener) {
  auto recorder = std::make_shared<Recorder>();
  {
    auto listener = std::make_unique<TRequestListener>(
        EchoFactory(recorder), TRequestListener::Options{nullptr, kShortStopWait, 0});
    listener->Activate(0);
    Peer busy(listener->BoundPort());
    busy.Send("block\n");
    ASSERT_TRUE(recorder->WaitFor([&] { return recorder->blocked == 1; }));
    EXPECT_THROW(listener->Deactivate(), std::runtime_error);
    listener.reset();  // everything the listener owned is let go
  }
  recorder->OpenGate();
  ASSERT_TRUE(recorder->WaitFor([&] { return recorder->destroyed == 1; }));
  EXPECT_EQ(recorder->write_failures, 1);
}

TEST(RequestListenerStart, PortInUseFailsWithTheBindMessageAfterTheStartMessage) {
  auto recorder = std::make_shared<Recorder>();
  TRequestListener first(EchoFactory(recorder));
  first.Activate(0);

  struct Lines : TInfoView {
    std::vector<std::string> lines;
    void AddLine(Utf8View line) override { lines.emplace_back(line.bytes()); }
  } view;
  TRequestListener second(EchoFactory(recorder));
  try {
    StartListener(second, first.BoundPort(), Utf8View("started"), view);
    ADD_FAILURE() << "binding a port in use must fail";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
  }
  EXPECT_EQ(view.lines, std::vector<std::string>{"started"});
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(second.BoundPort(), 0);
  second.Deactivate();  // nothing to do
  EXPECT_EQ(Request(first.BoundPort(), "still").bytes, Echo("still"));
}

TEST(RequestListenerStart, RestartsOnItsPortRightAfterServing) {
  auto recorder = std::make_shared<Recorder>();
  TRequestListener listener(EchoFactory(recorder));
  listener.Activate(0);
  const uint16_t port = listener.BoundPort();
  // The server closes first, so this connection stays on the port in TIME_WAIT.
  EXPECT_EQ(Request(port, "before").bytes, Echo("before"));
  listener.Deactivate();

  TRequestListener restarted(EchoFactory(recorder));
  EXPECT_NO_THROW(restarted.Activate(port));
  EXPECT_EQ(restarted.BoundPort(), port);
  EXPECT_EQ(Request(port, "after").bytes, Echo("after"));
}

TEST(RequestListenerStart, PortOutsideTheRangeIsRefused) {
  auto recorder = std::make_shared<Recorder>();
  TRequestListener listener(EchoFactory(recorder));
  for (const int32_t port : {0, -1, 65536, 70000}) {
    struct Lines : TInfoView {
      std::vector<std::string> lines;
      void AddLine(Utf8View line) override { lines.emplace_back(line.bytes()); }
    } view;
    try {
      StartListener(listener, port, Utf8View("started"), view);
      ADD_FAILURE() << port;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "Invalid port number " + std::to_string(port));
    }
    EXPECT_EQ(view.lines.size(), 1u);
    EXPECT_FALSE(listener.Active());
  }
}

TEST(RequestListenerStart, ListensOnAllIPv4Addresses) {
  auto recorder = std::make_shared<Recorder>();
  TRequestListener listener(EchoFactory(recorder));
  listener.Activate(0);
  const uint16_t port = listener.BoundPort();
  EXPECT_EQ(Request(port, "hello").bytes, Echo("hello"));
  // A socket bound to a single address of the port cannot coexist with it.
  asio::io_context io;
  asio::ip::tcp::socket single(io, asio::ip::tcp::v4());
  asio::error_code error;
  single.bind({asio::ip::address_v4::loopback(), port}, error);
  EXPECT_TRUE(error);
}

// A listener on `address` that lets in the peers of `allowed`
// (AllowedClients), logging to `log`.
std::unique_ptr<TRequestListener> FilteredListener(std::shared_ptr<Recorder> recorder,
                                                   std::shared_ptr<TLogFile> log,
                                                   const std::string& address,
                                                   const std::string& allowed) {
  TRequestListener::Options options{std::move(log), kShortStopWait, 0};
  options.address = address;
  options.limits.client_filter = std::make_shared<const TClientFilter>(allowed);
  return std::make_unique<TRequestListener>(EchoFactory(std::move(recorder)), options);
}

std::string RefusalLine(const std::string& address) {
  return Utf8ToLocal("拒绝来自 " + address + " 的连接：不在 AllowedClients 之内");
}

TEST(RequestListenerStart, ListensOnTheGivenAddressOnly) {
  auto recorder = std::make_shared<Recorder>();
  const auto listener = FilteredListener(recorder, nullptr, "127.0.0.2", "");
  listener->Activate(0);
  const uint16_t port = listener->BoundPort();
  const std::optional<test::Reply> there =
      test::RequestBetween("127.0.0.1", "127.0.0.2", port, "hi");
  ASSERT_TRUE(there);
  EXPECT_EQ(there->bytes, Echo("hi"));
  // Nothing listens on the other addresses of the port: the system refuses.
  EXPECT_FALSE(test::RequestBetween("127.0.0.1", "127.0.0.1", port, "hi"));
  EXPECT_EQ(recorder->Calls(), 1);
}

TEST(RequestListenerStart, AddressesAndListsThatCannotServeKeepItInactive) {
  const struct {
    std::string address;
    std::string allowed;
    std::string error;
  } cases[] = {
      // TEST-NET-1: no machine has it.
      {"192.0.2.1", "",
       "Could not bind socket. Address 192.0.2.1 is not an address of this machine."},
      {"localhost", "", "Invalid listen address 'localhost'"},
      {"0.0.0.0", "127.0.0.1, 10.0.0.0/33",
       "AllowedClients: '10.0.0.0/33' is not an address or a network"},
      // The list is checked first.
      {"localhost", "bad", "AllowedClients: 'bad' is not an address or a network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " / " + c.allowed);
    const auto listener =
        FilteredListener(std::make_shared<Recorder>(), nullptr, c.address, c.allowed);
    try {
      listener->Activate(0);
      ADD_FAILURE() << "the listener must not start";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.error);
    }
    EXPECT_FALSE(listener->Active());
    EXPECT_EQ(listener->BoundPort(), 0);
  }
}

// A peer outside the list is closed as soon as it is accepted: its request
// is not read, no handler is made, nothing is written; its address is logged
// once an hour. Peers inside are served as ever.
TEST(RequestListenerClients, PeersOutsideTheListAreClosedUnansweredAndLoggedOnce) {
  test::TempDir dir;
  auto log = std::make_shared<TLogFile>(dir.File("20240310.LOG"));
  auto recorder = std::make_shared<Recorder>();
  const auto listener = FilteredListener(recorder, log, kAllIPv4Addresses, "127.0.0.2, 10.0.0.0/8");
  listener->Activate(0);
  const uint16_t port = listener->BoundPort();
  for (int i = 0; i < 2; ++i) {
    const test::Reply refused = Request(port, "hello");  // from 127.0.0.1
    EXPECT_EQ(refused.bytes, "");
    EXPECT_TRUE(refused.closed);
  }
  // Accepted after both refusals were done with.
  const std::optional<test::Reply> allowed =
      test::RequestBetween("127.0.0.2", "127.0.0.1", port, "hello");
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->bytes, Echo("hello"));
  EXPECT_EQ(recorder->Calls(), 1);
  EXPECT_EQ(test::LogEntries(log->FileName), std::vector<std::string>{RefusalLine("127.0.0.1")});
}

// Listening on "::" takes IPv4 peers too; they match the list's IPv4 items
// and are logged by their IPv4 address.
TEST(RequestListenerClients, DualStackPeersMatchIPv4Items) {
  test::TempDir dir;
  auto log = std::make_shared<TLogFile>(dir.File("20240310.LOG"));
  auto recorder = std::make_shared<Recorder>();
  const auto listener = FilteredListener(recorder, log, "::", "127.0.0.2");
  try {
    listener->Activate(0);
  } catch (const std::runtime_error& error) {
    GTEST_SKIP() << "no IPv6 here: " << error.what();
  }
  const uint16_t port = listener->BoundPort();
  const std::optional<test::Reply> refused =
      test::RequestBetween("127.0.0.1", "127.0.0.1", port, "a");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->bytes, "");
  const std::optional<test::Reply> refused6 = test::RequestBetween("::1", "::1", port, "b");
  if (refused6) {
    EXPECT_EQ(refused6->bytes, "");
  }
  const std::optional<test::Reply> allowed =
      test::RequestBetween("127.0.0.2", "127.0.0.1", port, "c");
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->bytes, Echo("c"));
  EXPECT_EQ(recorder->Calls(), 1);
  std::vector<std::string> expected{RefusalLine("127.0.0.1")};
  if (refused6) expected.push_back(RefusalLine("::1"));
  EXPECT_EQ(test::LogEntries(log->FileName), expected);
}

}  // namespace
}  // namespace kq
