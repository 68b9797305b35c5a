#include "postgres/TcpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace kq::test {

namespace {

// The end of the client's stream kept to find a marker split across chunks.
constexpr size_t kTailBytes = 256;

int LoopbackSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void Wake(int fd) {
  const char byte = 1;
  while (write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

void Drain(int fd) {
  char bytes[64];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

struct TcpRelay::Connection {
  int client = -1;
  int server = -1;
  int wake[2] = {-1, -1};  // non-blocking pipe: written when the state changed
  bool dropped = false;    // guarded by the relay's mutex_

  ~Connection() {
    for (int fd : {client, server, wake[0], wake[1]}) {
      if (fd >= 0) close(fd);
    }
  }
};

TcpRelay::TcpRelay(uint16_t target_port) : target_port_(target_port) {
  listener_ = LoopbackSocket();
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(wake_accept_, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("the relay cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

TcpRelay::~TcpRelay() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  Wake(wake_accept_[1]);
  accept_thread_.join();  // no connection is added after this
  WakeAll();
  for (std::thread& pump : pumps_) pump.join();
  close(listener_);
  close(wake_accept_[0]);
  close(wake_accept_[1]);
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
    Wake(connection->wake[1]);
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
    Wake(connection->wake[1]);
  }
}

void TcpRelay::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_accept_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;  // EINTR
    if (fds[1].revents != 0) return;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    auto connection = std::make_shared<Connection>();
    connection->client = client;
    connection->server = LoopbackSocket();
    const sockaddr_in target = Loopback(target_port_);
    if (connection->server < 0 || pipe2(connection->wake, O_CLOEXEC | O_NONBLOCK) != 0 ||
        connect(connection->server, reinterpret_cast<const sockaddr*>(&target), sizeof target) !=
            0) {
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
    pollfd fds[3] = {{connection->wake[0], POLLIN, 0},
                     {holding ? -1 : connection->client, POLLIN, 0},
                     {holding && !watch_answer ? -1 : connection->server, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) continue;  // EINTR
    if (fds[0].revents != 0) {
      Drain(connection->wake[0]);
      continue;
    }
    if (holding) {
      // The server's answer has come and stays unread: say how much.
      if (fds[2].revents != 0) {
        int unread = 0;
        ioctl(connection->server, FIONREAD, &unread);
        std::lock_guard<std::mutex> lock(mutex_);
        if (holding_ && held_bytes_ == 0) held_bytes_ = static_cast<size_t>(std::max(unread, 1));
        changed_.notify_all();
      }
      continue;
    }
    if (fds[1].revents != 0) {
      const ssize_t n = read(connection->client, buffer, sizeof buffer);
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
    if (fds[2].revents != 0) {
      const ssize_t n = read(connection->server, buffer, sizeof buffer);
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
  shutdown(connection->client, SHUT_RDWR);
  shutdown(connection->server, SHUT_RDWR);
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                     connections_.end());
}

}  // namespace kq::test
