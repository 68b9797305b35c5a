// The few socket calls the relay and the tests that listen themselves use,
// on Linux descriptors and on Windows Winsock sockets: TCP on 127.0.0.1,
// poll, and a wake-up channel a thread polls beside its sockets (a pipe on
// Linux; on Windows, whose poll takes sockets only, a connected pair of
// loopback sockets).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>

namespace kq::test {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
#endif

// Winsock started for the object's lifetime (nothing on Linux).
class SocketsInUse {
 public:
  SocketsInUse();
  ~SocketsInUse();
  SocketsInUse(const SocketsInUse&) = delete;
  SocketsInUse& operator=(const SocketsInUse&) = delete;
};

// A TCP socket not inherited by child processes; kNoSocket on failure.
Socket NewTcpSocket();
void CloseSocket(Socket s);
sockaddr_in Loopback(uint16_t port);
// Binds `s` to 127.0.0.1:`port` (0: any free port), with SO_REUSEADDR when
// asked, and listens; the port bound, or 0 on failure.
uint16_t ListenOnLoopback(Socket s, uint16_t port, bool reuse_address = false);
bool ConnectToLoopback(Socket s, uint16_t port);
Socket AcceptFrom(Socket listener);
// poll() over `count` entries; -1 on failure (EINTR included).
int PollSockets(pollfd* fds, size_t count, int timeout_ms);
// Reads or writes up to `size` bytes: the count, 0 at the end, < 0 on error.
long ReadSocket(Socket s, char* buffer, size_t size);
// Sends all of `bytes`; false when the connection failed.
bool SendAll(Socket s, const std::string& bytes);
// Bytes ready to be read without blocking.
size_t UnreadBytes(Socket s);
void ShutdownBoth(Socket s);

// A wake-up channel: Wake makes its read end readable, Drain empties it.
struct WakeChannel {
  Socket read_end = kNoSocket;
  Socket write_end = kNoSocket;
};
bool OpenWakeChannel(WakeChannel& channel);
void CloseWakeChannel(WakeChannel& channel);
void Wake(const WakeChannel& channel);
void Drain(const WakeChannel& channel);

}  // namespace kq::test
