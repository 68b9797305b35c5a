// Figures of the running process for monitoring: when it started, its
// resident memory, its open descriptors (handles on Windows) and threads.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <optional>

namespace kq::platform {

struct ProcessFigures {
  // Each figure is absent when the system would not tell it.
  std::optional<double> start_time_seconds;  // Unix time the process started
  std::optional<double> resident_bytes;      // resident memory
  std::optional<double> open_descriptors;    // open files and sockets (handles)
  std::optional<double> threads;             // threads of the process
};

// Reads the figures now (Linux: /proc/self; Windows: the process's memory
// counters, handle count and a snapshot of its threads).
ProcessFigures ReadProcessFigures();

}  // namespace kq::platform
