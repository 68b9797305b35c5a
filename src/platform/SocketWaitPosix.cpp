#include <poll.h>

#include "platform/SocketWait.h"

namespace kq::platform {

int WaitForSocket(int socket, unsigned wanted, std::chrono::milliseconds timeout) {
  pollfd entry{socket,
               static_cast<short>(((wanted & kSocketReadable) != 0 ? POLLIN : 0) |
                                  ((wanted & kSocketWritable) != 0 ? POLLOUT : 0)),
               0};
  const int ready = poll(&entry, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return ready;
  unsigned events = 0;
  if ((entry.revents & POLLIN) != 0) events |= kSocketReadable;
  if ((entry.revents & POLLOUT) != 0) events |= kSocketWritable;
  if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) events |= kSocketFailed;
  return static_cast<int>(events);
}

}  // namespace kq::platform
