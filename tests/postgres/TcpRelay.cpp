#include "postgres/TcpRelay.h"

#include <algorithm>
#include <stdexcept>

namespace kq::test {

namespace {

// The end of the client's stream kept to find a marker split across chunks.
constexpr size_t kTailBytes = 256;

}  // namespace

struct TcpRelay::Connection {
  Socket client = kNoSocket;
  Socket server = kNoSocket;
  WakeChannel wake;      // woken when the state changed
  bool dropped = false;  // guarded by the relay's mutex_

  ~Connection() {
    for (Socket s : {client, server}) {
      if (s != kNoSocket) CloseSocket(s);
    }
    CloseWakeChannel(wake);
  }
};

TcpRelay::TcpRelay(uint16_t target_port) : target_port_(target_port) {
  listener_ = NewTcpSocket();
  port_ = listener_ == kNoSocket ? 0 : ListenOnLoopback(listener_, 0);
  if (port_ == 0 || !OpenWakeChannel(wake_accept_)) {
    if (listener_ != kNoSocket) CloseSocket(listener_);
    throw std::runtime_error("the relay cannot listen on 127.0.0.1");
  }
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

TcpRelay::~TcpRelay() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  Wake(wake_accept_);
  accept_thread_.join();  // no connection is added after this
  WakeAll();
  for (std::thread& pump : pumps_) pump.join();
  CloseSocket(listener_);
  CloseWakeChannel(wake_accept_);
}

void TcpRelay::HoldAt(const std::string& marker, Cut cut) {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = true;
  marker_ = marker;
  cut_ = cut;
}

size_t TcpRelay::WaitHeld(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, limit, [this] { return held_bytes_ > 0; });
  return held_bytes_;
}

void TcpRelay::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    holding_ = false;
    held_bytes_ = 0;
  }
  WakeAll();
}

void TcpRelay::Drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
  holding_ = false;
  held_bytes_ = 0;
  for (const std::shared_ptr<Connection>& connection : connections_) {
    connection->dropped = true;
    Wake(connection->wake);
  }
  connections_.clear();
}

int TcpRelay::Accepted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

void TcpRelay::WakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::shared_ptr<Connection>& connection : connections_) {
    Wake(connection->wake);
  }
}

void TcpRelay::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_accept_.read_end, POLLIN, 0}};
    if (PollSockets(fds, 2, -1) < 0) continue;  // EINTR
    if (fds[1].revents != 0) return;
    const Socket client = AcceptFrom(listener_);
    if (client == kNoSocket) continue;
    auto connection = std::make_shared<Connection>();
    connection->client = client;
    connection->server = NewTcpSocket();
    if (connection->server == kNoSocket || !OpenWakeChannel(connection->wake) ||
        !ConnectToLoopback(connection->server, target_port_)) {
      continue;  // the client sees its connection closed
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++accepted_;
    connections_.push_back(connection);
    pumps_.emplace_back([this, connection] { Pump(connection); });
  }
}

void TcpRelay::Pump(const std::shared_ptr<Connection>& connection) {
  std::string to_server;  // client bytes held back
  std::string to_client;  // server bytes held back
  std::string tail;       // the end of what the client sent
  char buffer[16384];
  for (;;) {
    bool holding = false;
    bool watch_answer = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_ || connection->dropped) break;
      holding = holding_;
      watch_answer = holding && cut_ == Cut::kAnswer && held_bytes_ == 0;
    }
    if (!holding) {
      if (!SendAll(connection->server, to_server) || !SendAll(connection->client, to_client)) {
        break;
      }
      to_server.clear();
      to_client.clear();
    }
    // Only the sockets watched now (Windows' poll takes no placeholder).
    pollfd fds[3] = {{connection->wake.read_end, POLLIN, 0}};
    size_t count = 1;
    const size_t client_at = holding ? 0 : count++;
    if (client_at != 0) fds[client_at] = {connection->client, POLLIN, 0};
    const size_t server_at = holding && !watch_answer ? 0 : count++;
    if (server_at != 0) fds[server_at] = {connection->server, POLLIN, 0};
    const auto ready = [&fds](size_t at) { return at != 0 && fds[at].revents != 0; };
    if (PollSockets(fds, count, -1) < 0) continue;  // EINTR
    if (fds[0].revents != 0) {
      Drain(connection->wake);
      continue;
    }
    if (holding) {
      // The server's answer has come and stays unread: say how much.
      if (ready(server_at)) {
        const size_t unread = UnreadBytes(connection->server);
        std::lock_guard<std::mutex> lock(mutex_);
        if (holding_ && held_bytes_ == 0) held_bytes_ = std::max<size_t>(unread, 1);
        changed_.notify_all();
      }
      continue;
    }
    if (ready(client_at)) {
      const long n = ReadSocket(connection->client, buffer, sizeof buffer);
      if (n <= 0) break;
      const std::string chunk(buffer, static_cast<size_t>(n));
      const size_t before = tail.size();
      tail += chunk;
      bool engaged = false;
      bool keep = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // A marker that ends in this chunk (it may begin in the one before).
        const size_t from = before - std::min(before, marker_.empty() ? 0 : marker_.size() - 1);
        if (armed_ && tail.find(marker_, from) != std::string::npos) {
          armed_ = false;
          holding_ = true;
          engaged = true;
          keep = cut_ == Cut::kStatement;
          if (keep) held_bytes_ = chunk.size();
          changed_.notify_all();
        } else {
          keep = holding_;  // read just as another connection's hold engaged
        }
      }
      if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
      if (keep) {
        to_server += chunk;
      } else if (!SendAll(connection->server, chunk)) {
        break;
      }
      if (engaged) WakeAll();  // the other connections stop too
      continue;
    }
    if (ready(server_at)) {
      const long n = ReadSocket(connection->server, buffer, sizeof buffer);
      if (n <= 0) break;
      bool keep = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        keep = holding_;
      }
      if (keep) {
        to_client.append(buffer, static_cast<size_t>(n));
      } else if (!SendAll(connection->client, std::string(buffer, static_cast<size_t>(n)))) {
        break;
      }
    }
  }
  // Both sides see the connection end (FIN); the sockets close with the
  // last reference.
  ShutdownBoth(connection->client);
  ShutdownBoth(connection->server);
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                     connections_.end());
}

}  // namespace kq::test
