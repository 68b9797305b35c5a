/*
 * Raises the soft open-file limit, keeps one /dev/null descriptor in reserve, and checks a
 * listening socket without waiting.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/Descriptors.h"

namespace kq::platform {

size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    // When raising fails, the limit actually in force is read back, so the count below matches it.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return 0;
  const size_t descriptors = static_cast<size_t>(limit.rlim_cur);
  // Leaves 64 descriptors for other files when the limit is large, else takes half: 1024 gives
  // 960, 200 gives 100.
  return descriptors > 256 ? descriptors - 64 : descriptors / 2;
}

void SpareDescriptor::Reserve() {
  if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void SpareDescriptor::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PeersWaiting(uintptr_t socket) {
  pollfd waiting{static_cast<int>(socket), POLLIN, 0};
  // A zero timeout makes poll only look; a readable listening socket means a connection waits.
  return ::poll(&waiting, 1, 0) > 0;
}

}  // namespace kq::platform
