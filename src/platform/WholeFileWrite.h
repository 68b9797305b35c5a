// Writing a whole file so that no reader ever sees it half-written, through
// one fixed temporary name beside it: `path` + ".tmp" is written and flushed
// to the disk, then renamed over `path` (or moved to the new name `path`),
// and the rename is made durable. A program stopped meanwhile leaves at most
// that one file, which the next write reuses and RemoveTemporaryLeftovers
// clears. Used for the simulated card and the simulated encoder's state.
//
// Writers of one path share its temporary name: they must take turns, by a
// lock of their own or by being the only writer. Otherwise both functions
// may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace kq::platform {

// The temporary name beside `path`: `path` + ".tmp".
std::string TemporaryPathFor(const std::string& path);

// Writes the `size` bytes at `data` as the whole file `path` (permissions
// 0644). With `overwrite` false, a `path` that exists is left alone and the
// write fails (errno EEXIST). Returns false when the file could not be
// written: `path` is then unchanged, the temporary file is removed, errno is
// the failing step's and `*error` (when given) says in one line what failed
// ("cannot write PATH.tmp: No space left on device").
bool WriteWholeFile(const std::string& path, const void* data, size_t size, bool overwrite = true,
                    std::string* error = nullptr);

// Removes what a program stopped in the middle of a write left beside
// `path`: its temporary file. Call it while no writer of `path` is at work
// (at start-up, or under the writers' lock). Failures are ignored.
void RemoveTemporaryLeftovers(const std::string& path);

}  // namespace kq::platform
