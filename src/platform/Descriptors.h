// What the listener needs to live with a limit on open files. Linux has one
// per process (descriptors: sockets and files alike); Windows has no such
// limit, so there these do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kq::platform {

// Raises this process's limit on open files as far as the system allows
// (Linux: the soft limit up to the hard one) and gives the number of
// connections the listener may keep open, leaving descriptors for the log,
// the card file and the record store of the requests; 0 when there is no
// limit (always on Windows). Called once, from main.
size_t RaiseOpenFileLimit();

// One descriptor held in reserve, so that something can still be opened
// (a log line written) after the process has run out: Release gives it up,
// Reserve takes one again. Owned by one thread.
class SpareDescriptor {
 public:
  SpareDescriptor() { Reserve(); }
  ~SpareDescriptor() { Release(); }
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  void Reserve();
  void Release();

 private:
  int fd_ = -1;
};

// Whether peers wait to be accepted on the listening socket `socket` (its
// native handle).
bool PeersWaiting(uintptr_t socket);

}  // namespace kq::platform
