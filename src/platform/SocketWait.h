// Waiting on one socket that a library hands out as an int (libpq's
// PQsocket: a descriptor on Linux, a Winsock SOCKET on Windows): poll on
// Linux, WSAPoll on Windows.
#pragma once

#include <chrono>

namespace kq::platform {

enum SocketEvents : unsigned {
  kSocketReadable = 1,  // data or the end of the stream can be read
  kSocketWritable = 2,
  kSocketFailed = 4,  // an error or a hang-up
};

// Waits up to `timeout` (0: only looks) for `socket` to be ready for
// `wanted` (kSocketReadable, kSocketWritable or both). Gives the events
// that are ready (kSocketFailed whatever was wanted), 0 when the time ran
// out, -1 when the wait itself failed (an interruption included).
int WaitForSocket(int socket, unsigned wanted, std::chrono::milliseconds timeout);

}  // namespace kq::platform
