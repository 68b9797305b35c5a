#include <winsock2.h>

#include "platform/SocketWait.h"

namespace kq::platform {

int WaitForSocket(int socket, unsigned wanted, std::chrono::milliseconds timeout) {
  // libpq gives its SOCKET as an int; -1 stays INVALID_SOCKET.
  WSAPOLLFD entry{static_cast<SOCKET>(static_cast<intptr_t>(socket)),
                  static_cast<short>(((wanted & kSocketReadable) != 0 ? POLLRDNORM : 0) |
                                     ((wanted & kSocketWritable) != 0 ? POLLWRNORM : 0)),
                  0};
  const int ready = WSAPoll(&entry, 1, static_cast<INT>(timeout.count()));
  if (ready <= 0) return ready < 0 ? -1 : 0;
  unsigned events = 0;
  if ((entry.revents & POLLRDNORM) != 0) events |= kSocketReadable;
  if ((entry.revents & POLLWRNORM) != 0) events |= kSocketWritable;
  if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) events |= kSocketFailed;
  return static_cast<int>(events);
}

}  // namespace kq::platform
