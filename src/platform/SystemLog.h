// The operating system's own log, where an administrator collects what
// every service says: the journal on Linux (through libsystemd, fields and a
// priority per entry, identifier "kqinterface"), the Application event log
// on Windows (under the source "KavrinQelt", which the installer
// registers). Beside the operation log, never in its place.
//
// Threads: Write may be called from any thread, concurrently; it does not
// wait for the log's reader beyond one local datagram or system call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kq::platform {

// How much an entry matters, as syslog's priorities 3 to 6 (the journal's
// PRIORITY): the Windows log keeps three types, error, warning and
// information (notice and info both).
enum class SystemLogLevel {
  kError = 3,
  kWarning = 4,
  kNotice = 5,
  kInfo = 6,
};

// What an entry is about; the Windows log gives each its own event ID.
enum class SystemLogEvent {
  kStart = 1,     // the server serves
  kStop = 2,      // the server stopped serving
  kFailure = 3,   // a part the server needs stopped working
  kRecovery = 4,  // that part works again
  kRequest = 5,   // one request ended
};

struct SystemLogEntry {
  SystemLogEvent event = SystemLogEvent::kRequest;
  SystemLogLevel level = SystemLogLevel::kInfo;
  std::string message;  // UTF-8, one line
  // Further fields by name (upper case, digits and '_', as the journal
  // wants them) with their UTF-8 values; the Windows log keeps only the
  // message.
  std::vector<std::pair<std::string_view, std::string>> fields;
};

class SystemLog {
 public:
  virtual ~SystemLog() = default;

  // Whether the log takes an entry per request (the journal), or only the
  // server's start and stop and its parts' failures and recoveries (the
  // Windows log, which is not made for a flow of entries).
  virtual bool TakesRequests() const = 0;

  // Writes one entry. A log that cannot take it (the journal not running,
  // its queue full) loses it; nothing is reported to the caller, and the
  // operation log is not touched.
  virtual void Write(const SystemLogEntry& entry) = 0;
};

// This system's log; null when this build has none (a Linux build without
// libsystemd).
std::unique_ptr<SystemLog> OpenSystemLog();

// Empty when entries can reach the system's log now; otherwise one line
// saying why not ("this build has no system log: ...", "the journal is not
// running: ..."), for --check-config and the start-up warning.
std::string SystemLogProblem();

}  // namespace kq::platform
