#include "postgres/LoopbackSockets.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kq::test {

#ifdef _WIN32

SocketsInUse::SocketsInUse() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}
SocketsInUse::~SocketsInUse() { WSACleanup(); }

Socket NewTcpSocket() {
  // Not inheritable: a child process must not keep a relayed connection open.
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
void CloseSocket(Socket s) { closesocket(s); }
int PollSockets(pollfd* fds, size_t count, int timeout_ms) {
  return WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
}
long ReadSocket(Socket s, char* buffer, size_t size) {
  return recv(s, buffer, static_cast<int>(size), 0);
}
size_t UnreadBytes(Socket s) {
  u_long unread = 0;
  ioctlsocket(s, FIONREAD, &unread);
  return unread;
}
void ShutdownBoth(Socket s) { shutdown(s, SD_BOTH); }
Socket AcceptFrom(Socket listener) { return accept(listener, nullptr, nullptr); }

bool OpenWakeChannel(WakeChannel& channel) {
  const Socket listener = NewTcpSocket();
  const uint16_t port = listener == kNoSocket ? 0 : ListenOnLoopback(listener, 0);
  channel.write_end = NewTcpSocket();
  const bool connected = port != 0 && channel.write_end != kNoSocket &&
                         ConnectToLoopback(channel.write_end, port);
  channel.read_end = connected ? AcceptFrom(listener) : kNoSocket;
  if (listener != kNoSocket) CloseSocket(listener);
  u_long non_blocking = 1;
  if (channel.read_end == kNoSocket || ioctlsocket(channel.read_end, FIONBIO, &non_blocking) != 0) {
    CloseWakeChannel(channel);
    return false;
  }
  return true;
}
void Wake(const WakeChannel& channel) { send(channel.write_end, "\1", 1, 0); }
void Drain(const WakeChannel& channel) {
  char bytes[64];
  while (recv(channel.read_end, bytes, sizeof bytes, 0) > 0) {
  }
}

#else

SocketsInUse::SocketsInUse() {}
SocketsInUse::~SocketsInUse() {}

Socket NewTcpSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
void CloseSocket(Socket s) { close(s); }
int PollSockets(pollfd* fds, size_t count, int timeout_ms) { return poll(fds, count, timeout_ms); }
long ReadSocket(Socket s, char* buffer, size_t size) { return read(s, buffer, size); }
size_t UnreadBytes(Socket s) {
  int unread = 0;
  ioctl(s, FIONREAD, &unread);
  return unread > 0 ? static_cast<size_t>(unread) : 0;
}
void ShutdownBoth(Socket s) { shutdown(s, SHUT_RDWR); }
Socket AcceptFrom(Socket listener) { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

bool OpenWakeChannel(WakeChannel& channel) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  channel.read_end = ends[0];
  channel.write_end = ends[1];
  return true;
}
void Wake(const WakeChannel& channel) {
  const char byte = 1;
  while (write(channel.write_end, &byte, 1) < 0 && errno == EINTR) {
  }
}
void Drain(const WakeChannel& channel) {
  char bytes[64];
  while (read(channel.read_end, bytes, sizeof bytes) > 0) {
  }
}

#endif

void CloseWakeChannel(WakeChannel& channel) {
  for (Socket* end : {&channel.read_end, &channel.write_end}) {
    if (*end != kNoSocket) CloseSocket(*end);
    *end = kNoSocket;
  }
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

uint16_t ListenOnLoopback(Socket s, uint16_t port, bool reuse_address) {
  const int on = 1;
  sockaddr_in address = Loopback(port);
  socklen_t length = sizeof address;
  if ((reuse_address && setsockopt(s, SOL_SOCKET, SO_REUSEADDR,
                                   reinterpret_cast<const char*>(&on), sizeof on) != 0) ||
      bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

bool ConnectToLoopback(Socket s, uint16_t port) {
  const sockaddr_in target = Loopback(port);
  return connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

bool SendAll(Socket s, const std::string& bytes) {
#ifdef _WIN32
  constexpr int kFlags = 0;  // Windows raises no signal on a closed connection
#else
  constexpr int kFlags = MSG_NOSIGNAL;
#endif
  size_t sent = 0;
  while (sent < bytes.size()) {
    const long n = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), kFlags);
#ifndef _WIN32
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace kq::test
