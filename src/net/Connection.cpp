#include "net/Connection.h"

#include <cstring>
#include <future>
#include <stdexcept>

#include "text/ReasonedError.h"

namespace kq {

namespace {

// A write on a connection already closed (by a stop, or after the request).
ReasonedError ConnectionClosed() {
  return ReasonedError("Connection closed", LocalFromUtf8("连接已关闭"));
}

// A write the system refused (the peer reset the connection, say).
ReasonedError WriteFailed(const asio::error_code& error) {
  return ReasonedError("Write failed: " + error.message(),
                       LocalFromUtf8("向连接写入失败：") + LocalLineFromUtf8(error.message()));
}

}  // namespace

TRequestConnection::TRequestConnection(asio::ip::tcp::socket socket, asio::ip::address peer,
                                       std::shared_ptr<TConnectionOwner> owner)
    : owner_(std::move(owner)),
      socket_(std::move(socket)),
      executor_(socket_.get_executor()),
      peer_(std::move(peer)) {}

void TRequestConnection::Start() {
  // Reads must never block the network thread.
  asio::error_code error;
  socket_.non_blocking(true, error);
  if (error) {
    Close();
    return;
  }
  // A peer usually sends its line right after connecting: reading it now
  // saves a round through the event loop.
  ReadAvailable();
}

void TRequestConnection::WaitForData() {
  socket_.async_wait(asio::ip::tcp::socket::wait_read,
                     [self = shared_from_this()](const asio::error_code& error) {
                       if (error == asio::error::operation_aborted) return;  // closed
                       if (error) {
                         self->Close();
                         return;
                       }
                       self->ReadAvailable();
                     });
}

void TRequestConnection::ReadAvailable() {
  // Never more than one byte beyond the longest line is needed to decide.
  char chunk[kMaxLineLength + 1];
  asio::error_code error;
  const std::size_t count =
      socket_.read_some(asio::buffer(chunk, kMaxLineLength + 1 - line_.size()), error);
  if (error == asio::error::would_block || error == asio::error::try_again) {
    WaitForData();
    return;
  }
  if (error) {  // end of stream or reset before the LF: nothing is processed
    Close();
    return;
  }
  const char* lf = static_cast<const char*>(std::memchr(chunk, '\n', count));
  if (lf == nullptr) {
    line_.append(chunk, count);
    if (line_.size() > kMaxLineLength) {
      LineArrived();
      Close();
      return;
    }
    WaitForData();
    return;
  }
  // Bytes after the first LF are dropped unseen.
  const std::size_t before_lf = static_cast<std::size_t>(lf - chunk);
  if (line_.size() + before_lf > kMaxLineLength) {
    LineArrived();
    Close();
    return;
  }
  line_.append(chunk, before_lf);
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  std::string line = std::move(line_);
  line_ = std::string();
  line_delivered_ = true;
  LineArrived();
  owner_->LineReceived(shared_from_this(), std::move(line));
}

bool TRequestConnection::IsClosed() const {
  MutexLock lock(&mutex_);
  return closed_;
}

void TRequestConnection::LineArrived() {
  const Clock::time_point now = Clock::now();
  MutexLock lock(&mutex_);
  record_.arrived = true;
  record_.arrival = now;
}

void TRequestConnection::NoteType(std::string_view type) {
  MutexLock lock(&mutex_);
  record_.type = type;
}

void TRequestConnection::NoteResult(std::string_view result) {
  MutexLock lock(&mutex_);
  noted_result_.assign(result);
}

void TRequestConnection::Answered() {
  const Clock::time_point now = Clock::now();
  MutexLock lock(&mutex_);
  if (!record_.result.empty()) return;  // the first write is the answer
  record_.result = noted_result_.empty() ? std::string("answered") : noted_result_;
  record_.ended = now;
}

TRequestConnection::RequestRecord TRequestConnection::Record() const {
  MutexLock lock(&mutex_);
  return record_;
}

void TRequestConnection::CloseSocket(bool shutdown_send_first) {
  {
    MutexLock lock(&mutex_);
    if (closed_) return;
    closed_ = true;  // nothing touches the socket from now on but this
    if (record_.arrived && record_.result.empty()) record_.ended = Clock::now();
  }
  // Told before the peer sees the end, so that what a peer was answered is
  // counted by the time it could ask for the count.
  owner_->ConnectionEnding(*this);
  {
    MutexLock lock(&mutex_);
    asio::error_code ignored;
    if (shutdown_send_first) socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }
  owner_->ConnectionClosed(shared_from_this());
}

void TRequestConnection::Write(std::string_view bytes) {
  std::size_t sent = 0;
  {
    MutexLock lock(&mutex_);
    if (closed_) throw ConnectionClosed();
    // One non-blocking send usually takes the whole response. asio sends with
    // MSG_NOSIGNAL, so a reset peer raises no SIGPIPE.
    asio::error_code error;
    sent = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      sent = 0;
    } else if (error) {
      throw WriteFailed(error);
    }
  }
  if (sent < bytes.size()) WriteRest(bytes.substr(sent));
  Answered();
}

void TRequestConnection::WriteRest(std::string_view rest) {
  auto done = std::make_shared<std::promise<asio::error_code>>();
  std::future<asio::error_code> outcome = done->get_future();
  {
    MutexLock lock(&mutex_);
    if (closed_) throw ConnectionClosed();
    // Handed over while the socket is open: the network loop runs it before it
    // can end, and a Close meanwhile makes the write fail.
    asio::post(executor_,
               [self = shared_from_this(), data = std::make_shared<std::string>(rest), done] {
                 if (self->IsClosed()) {
                   done->set_value(asio::error::operation_aborted);
                   return;
                 }
                 asio::async_write(self->socket_, asio::buffer(*data),
                                   [self, data, done](const asio::error_code& error, std::size_t) {
                                     done->set_value(error);
                                   });
               });
  }
  const asio::error_code error = outcome.get();
  if (error) throw WriteFailed(error);
}

}  // namespace kq
