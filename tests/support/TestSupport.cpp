/*
 * Shared test helpers that need no system interface: files read and written through UTF-8 paths,
 * loopback TCP peers, runs of child programs, a kqinterface server that starts on a free port, and
 * readers of the operation log. A peer connects with asio, sends its bytes, and reads on one
 * io_context until the server closes or a time limit passes. ServerProcess starts kqinterface and
 * watches its output files for the start line or a bind failure. On a bind failure it rewrites the
 * mode's port key in Option.ini to another free port and starts the server again. LogEntries
 * splits a log on its time stamps, and the cursors remember how many entries of each file they
 * have already given.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <asio.hpp>

#include "log/LogFile.h"
#include "support/Latch.h"
#include "text/TextConversion.h"

// The parts of the helpers that need no system interface; the rest is in
// TestSupportPosix.cpp and TestSupportWindows.cpp.
namespace kq::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// `utf8` as a path: the bytes as they are on Linux, UTF-16 on Windows.
fs::path PathOf(const std::string& utf8) {
  // Builds the path from UTF-8 code units, so that Windows converts them as UTF-8 and not through
  // the local code page.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(PathOf(path), ignored);
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // The loop stops at the first error, so a directory that fails partway through gives the names
  // read until then.
  for (fs::directory_iterator it(PathOf(dir), error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(Utf8(it->path().filename()));
  }
  return names;
}

uint16_t FreePort() {
  // Each try binds port 0 on loopback so the system picks a free port, reads that port back, and
  // releases it with the acceptor. Only a port that a ReservedPort holds makes it try again, up to
  // 100 times.
  for (int attempt = 0; attempt < 100; ++attempt) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    asio::error_code error;
    acceptor.open(asio::ip::tcp::v4(), error);
    if (!error) acceptor.bind({asio::ip::address_v4::loopback(), 0}, error);
    const uint16_t port = error ? 0 : acceptor.local_endpoint(error).port();
    if (error || port == 0) return 0;
    if (!PortReserved(port)) return port;
  }
  return 0;
}

bool PortAcceptsConnections(uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code error;
  socket.connect({asio::ip::address_v4::loopback(), port}, error);
  return !error;
}

namespace {

// Sends `bytes` on the connected `socket` and reads until the server closes
// the connection or `limit` passes.
Reply SendAndRead(asio::io_context& io, asio::ip::tcp::socket& socket, const std::string& bytes,
                  bool half_close, std::chrono::milliseconds limit) {
  Reply reply;
  asio::error_code error;
  asio::write(socket, asio::buffer(bytes), error);  // a server that closed early stops it
  if (half_close) socket.shutdown(asio::socket_base::shutdown_send, error);

  // Reply starts out with closed true; it is set false here so that only a read that ends in
  // failure sets it true again.
  reply.closed = false;
  char buffer[4096];
  bool timed_out = false;
  // Each completed read appends its bytes and starts the next one, so the chain lasts until a read
  // fails; run_for then runs out of work and returns early.
  std::function<void()> read_more = [&] {
    socket.async_read_some(asio::buffer(buffer), [&](const asio::error_code& failure, size_t n) {
      // After a time-out, closing the socket aborts the pending read; this check keeps that
      // aborted read from counting as the server's close.
      if (timed_out) return;
      if (failure) {  // end of stream, or reset: the server closed the connection
        reply.closed = true;
        return;
      }
      reply.bytes.append(buffer, n);
      read_more();
    });
  };
  read_more();
  io.run_for(limit);
  // stopped() is true only when the read chain ended by itself, that is, when the server closed
  // within the limit.
  if (!io.stopped()) {
    timed_out = true;
    socket.close(error);
    io.restart();
    // Runs the aborted handler to its end before returning, since that handler refers to buffer
    // and reply on this stack.
    io.run();
  }
  return reply;
}

}  // namespace

Reply Exchange(uint16_t port, const std::string& bytes, bool half_close,
               std::chrono::milliseconds limit) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code error;
  socket.connect({asio::ip::address_v4::loopback(), port}, error);
  if (error) return Reply();
  return SendAndRead(io, socket, bytes, half_close, limit);
}

std::vector<Reply> RequestsAtOnce(const std::vector<uint16_t>& ports,
                                  const std::vector<std::string>& lines) {
  std::vector<Reply> replies(lines.size());
  // Every peer arrives at the latch whether or not it connected, so no thread waits forever, and
  // no line is sent before every connection has been tried.
  Latch connected(static_cast<std::ptrdiff_t>(lines.size()));
  std::vector<std::thread> peers;
  for (size_t i = 0; i < lines.size(); ++i) {
    peers.emplace_back([&, i] {
      asio::io_context io;
      asio::ip::tcp::socket socket(io);
      asio::error_code error;
      socket.connect({asio::ip::address_v4::loopback(), ports[i % ports.size()]}, error);
      connected.ArriveAndWait();
      if (!error)
        replies[i] = SendAndRead(io, socket, lines[i] + "\n", false, std::chrono::seconds(20));
    });
  }
  for (std::thread& peer : peers) peer.join();
  return replies;
}

Reply Request(uint16_t port, const std::string& line) { return Exchange(port, line + "\n"); }

std::optional<Reply> RequestBetween(const std::string& from, const std::string& to, uint16_t port,
                                    const std::string& line) {
  asio::io_context io;
  const asio::ip::address local = asio::ip::make_address(from);
  // The socket is opened in the family of `from`, which `to` must share, and is bound to port 0 so
  // that the system picks the local port.
  asio::ip::tcp::socket socket(io, local.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6());
  asio::error_code error;
  socket.bind({local, 0}, error);
  if (!error) socket.connect({asio::ip::make_address(to), port}, error);
  if (error) return std::nullopt;
  return SendAndRead(io, socket, line + "\n", false, std::chrono::seconds(20));
}

std::string Process::Stdout() const { return ReadFile(files_.File("stdout")); }
std::string Process::Stderr() const { return ReadFile(files_.File("stderr")); }

bool Process::WaitForStdout(const std::string& text, std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  // Text that is already there gives true even with a zero limit; otherwise it looks again every
  // 10 ms.
  while (Stdout().find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              std::chrono::milliseconds limit) {
  Process process(program, args);
  RunResult result;
  result.exit_code = process.Wait(limit).value_or(-1);
  result.out = process.Stdout();
  result.err = process.Stderr();
  return result;
}

namespace {
std::vector<std::string> ServerArguments(const std::string& data_dir,
                                         std::vector<std::string> extra) {
  std::vector<std::string> args{"--headless", "--data-dir", data_dir};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}
}  // namespace

namespace {

constexpr int kStartAttempts = 5;
constexpr char kBindFailure[] = "Could not bind socket.";

// The [SysOption] key holding the port of the mode that `extra` selects.
std::string PortKeyOfMode(const std::vector<std::string>& extra) {
  // The first "--mode" followed by doorlock or police decides: {"--mode", "police"} gives
  // PolicePortNo. Any other mode, or none, gives MemberPortNo.
  for (size_t i = 0; i + 1 < extra.size(); ++i) {
    if (extra[i] != "--mode") continue;
    if (extra[i + 1] == "doorlock") return "DoorlockPortNo";
    if (extra[i + 1] == "police") return "PolicePortNo";
  }
  return "MemberPortNo";
}

bool SameName(std::string_view a, std::string_view b) {
  // Ignores case and needs equal lengths: "sysoption" matches "SysOption", but "SysOptions" does
  // not.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The settings text with the first `key` of [SysOption] set to `to`; nullopt
// when that key is not there with the value `from`. Line ends are kept.
std::optional<std::string> WithPort(const std::string& text, const std::string& key, uint16_t from,
                                    uint16_t to) {
  // Walks the text line by line and tracks the section each header opens; the first key of that
  // name in [SysOption] decides. Example: "MemberPortNo = 5000\r\n" with from 5000 and to 5001
  // becomes "MemberPortNo =5001\r\n", since the text after '=' is replaced and the line end is
  // kept.
  bool in_sys_option = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, end - start);
    const size_t content_end = line.find_last_not_of("\r\n");
    line = line.substr(0, content_end == std::string_view::npos ? 0 : content_end + 1);
    const std::string_view trimmed = TrimBlanks(line);
    if (trimmed.starts_with('[')) {
      const size_t close = trimmed.find(']');
      in_sys_option =
          close != std::string_view::npos && SameName(trimmed.substr(1, close - 1), "SysOption");
    } else if (const size_t equals = line.find('=');
               in_sys_option && equals != std::string_view::npos &&
               SameName(TrimBlanks(line.substr(0, equals)), key)) {
      // A key that holds another port is left alone and gives nullopt, so a setting that was
      // changed is never overwritten.
      if (TrimBlanks(line.substr(equals + 1)) != std::to_string(from)) return std::nullopt;
      return text.substr(0, start + equals + 1) + std::to_string(to) +
             text.substr(start + line.size());
    }
    start = end;
  }
  return std::nullopt;
}

}  // namespace

ServerProcess::ServerProcess(const std::string& data_dir, uint16_t port,
                             std::vector<std::string> extra, bool wait_for_port,
                             const std::vector<std::string>& env)
    : port_(port) {
  const std::string settings = data_dir + "/Option.ini";
  const std::string key = PortKeyOfMode(extra);
  // WithPort from port_ to port_ changes nothing; it only checks that the mode's key holds port_.
  // Without wait_for_port the server is never moved.
  const bool movable = wait_for_port && WithPort(ReadFile(settings), key, port_, port_);
  const std::vector<std::string> args = ServerArguments(data_dir, std::move(extra));
  for (int attempt = 1;; ++attempt) {
    process_ = std::make_unique<Process>(BinaryPath("kqinterface"), args, env);
    const Start start = WaitForStart(wait_for_port);
    if (start == Start::kServing) return;
    // Stops trying on any failure other than a taken port, when the key cannot be moved, or on the
    // fifth attempt, then throws with the last server's standard error.
    if (start != Start::kPortTaken || !movable || attempt == kStartAttempts) break;
    // Another program took the port after it was chosen: move to another.
    process_.reset();
    const uint16_t next = FreePort();
    // The key holds port_, either as checked before the loop or as written by the previous
    // rewrite, so WithPort finds it with that value.
    WriteFile(settings, *WithPort(ReadFile(settings), key, port_, next));
    port_ = next;
  }
  throw std::runtime_error("kqinterface did not start on port " + std::to_string(port_) + ": " +
                           process_->Stderr());
}

ServerProcess::Start ServerProcess::WaitForStart(bool wait_for_port) {
  // The server prints its start line once its own socket listens on the
  // port, and the bind failure when it cannot have the port. Both are read
  // from its output files, which costs next to nothing; asking the system
  // which process holds a listener costs Wine a walk of every handle of the
  // server, which slowed every Wine process on a busy machine when polled.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (wait_for_port) {
      if (process_->Stdout().find(kStartLinePrefix) != std::string::npos) return Start::kServing;
      if (process_->Stderr().find(kBindFailure) != std::string::npos) return Start::kPortTaken;
    } else if (process_->Stdout().find('\n') != std::string::npos) {
      return Start::kServing;
    }
    // Wait(0) only looks; a server that ended after printing the bind failure still counts as a
    // taken port.
    if (process_->Wait(std::chrono::milliseconds(0))) {  // it ended early
      return process_->Stderr().find(kBindFailure) != std::string::npos ? Start::kPortTaken
                                                                        : Start::kFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Start::kFailed;
}

std::optional<int> ServerProcess::Stop() {
  // Wait uses its default limit, so nullopt means the server had not ended 20 s after SIGTERM.
  process_->Signal(SIGTERM);
  return process_->Wait();
}

std::string WithoutStartLine(const std::string& out) {
  const size_t at = out.rfind(kStartLinePrefix);
  // Only the last start line is removed, and only where it begins a line, together with its line
  // end: "a\nkqinterface VERSION: x\nb\n" gives "a\nb\n".
  if (at == std::string::npos || (at > 0 && out[at - 1] != '\n')) return out;
  const size_t end = out.find('\n', at);
  return out.substr(0, at) + (end == std::string::npos ? "" : out.substr(end + 1));
}

int LogEntriesWith(const std::string& dir, const std::string& utf8) {
  int count = 0;
  // Today's file is chosen from the current time, and the whole file is read again on each call;
  // the text is converted to the log's local encoding before the search.
  for (const std::string& entry : LogEntries(TLogFile::FileNameFor(dir, std::time(nullptr)))) {
    if (entry.find(Utf8ToLocal(utf8)) != std::string::npos) ++count;
  }
  return count;
}

bool WaitForLogEntry(const std::string& dir, const std::string& utf8,
                     std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (LogEntriesWith(dir, utf8) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void WriteOptionIni(const std::string& dir, uint16_t port, const std::string& extra) {
  WriteFile(dir + "/Option.ini",
            "[SysOption]\r\nMemberPortNo=" + std::to_string(port) + "\r\n" + extra);
}

std::vector<std::string> LogEntries(const std::string& path) {
  // A stamp is 20 characters: the date, a blank, the time and a blank. An entry ends at a CRLF
  // that is followed by another stamp, and other CRLFs stay inside it. Example:
  // "<stamp>a\r\nb\r\n<stamp>c\r\n" gives "a\r\nb" and "c".
  static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
  const std::string log = ReadFile(path);
  auto starts_entry = [&](size_t at) {
    return at + 20 <= log.size() && std::regex_match(log.substr(at, 20), stamp);
  };
  std::vector<std::string> entries;
  size_t start = 0;
  while (start < log.size()) {
    EXPECT_TRUE(starts_entry(start)) << "entry without time stamp at " << start;
    size_t end = log.find("\r\n", start + 20);
    while (end != std::string::npos && end + 2 < log.size() && !starts_entry(end + 2)) {
      end = log.find("\r\n", end + 2);
    }
    // A last entry without a CRLF runs to the end of the file; start then passes the end and the
    // loop stops.
    if (end == std::string::npos) end = log.size();
    entries.push_back(log.substr(start + 20, end - start - 20));
    start = end + 2;
  }
  return entries;
}

std::vector<std::string> DataDirLogCursor::New() {
  static const std::regex daily(R"(\d{8}\.LOG)");
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(PathOf(dir_), error)) {
    const std::string name = Utf8(entry.path().filename());
    if (std::regex_match(name, daily)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());  // the date order
  std::vector<std::string> fresh;
  for (const std::string& name : names) {
    // try_emplace makes a cursor only for a file seen for the first time; a file already known
    // keeps its count.
    auto cursor = files_.try_emplace(name, dir_ + "/" + name).first;
    std::vector<std::string> entries = cursor->second.New();
    fresh.insert(fresh.end(), entries.begin(), entries.end());
  }
  return fresh;
}

std::vector<std::string> LogCursor::New() {
  std::vector<std::string> all = LogEntries(path_);
  if (seen_ > all.size()) seen_ = 0;  // the file was replaced
  // Example: with seen_ at 3 and five entries now, this gives the fourth and fifth entries, and
  // seen_ becomes 5.
  std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
  seen_ = all.size();
  return fresh;
}

}  // namespace kq::test
