/*
 * Windows has no open-file limit, so only PeersWaiting works, asking WSAPoll with a zero timeout
 * whether the socket is readable.
 */
#include <winsock2.h>

#include "platform/Descriptors.h"

namespace kq::platform {

size_t RaiseOpenFileLimit() { return 0; }

void SpareDescriptor::Reserve() {}

void SpareDescriptor::Release() {}

bool PeersWaiting(uintptr_t socket) {
  WSAPOLLFD waiting{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  return WSAPoll(&waiting, 1, 0) > 0;
}

}  // namespace kq::platform
