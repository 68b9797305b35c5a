// The systemd journal through libsystemd: one datagram per entry to
// journald's socket, with the server's fields beside MESSAGE and PRIORITY.
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/SystemLog.h"

namespace kq::platform {

namespace {

// Where journald takes entries; libsystemd sends to this very path.
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

// SYSLOG_IDENTIFIER of every entry: the program's name, so that
// `journalctl -t kqinterface` shows them, as for the service's own output.
constexpr std::string_view kIdentifier = "kqinterface";

class JournalLog final : public SystemLog {
 public:
  bool TakesRequests() const override { return true; }

  void Write(const SystemLogEntry& entry) override {
    std::vector<std::string> texts;
    texts.reserve(entry.fields.size() + 3);
    texts.push_back("MESSAGE=" + entry.message);
    texts.push_back("PRIORITY=" + std::to_string(static_cast<int>(entry.level)));
    texts.push_back("SYSLOG_IDENTIFIER=" + std::string(kIdentifier));
    for (const auto& [name, value] : entry.fields) texts.push_back(std::string(name) + "=" + value);
    std::vector<iovec> parts(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      parts[i].iov_base = texts[i].data();
      parts[i].iov_len = texts[i].size();
    }
    // A journal that is not running loses the entry (the contract).
    sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
  }
};

}  // namespace

std::unique_ptr<SystemLog> OpenSystemLog() { return std::make_unique<JournalLog>(); }

std::string SystemLogProblem() {
  // Connecting a datagram socket sends nothing: it only finds the socket
  // and checks that this user may write to it.
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("no socket for the journal: ") + std::strerror(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, kJournalSocket, sizeof kJournalSocket);
  const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  close(fd);
  if (result == 0) return "";
  return std::string("the journal is not reachable (") + kJournalSocket + ": " +
         std::strerror(error) + "): entries are lost while it does not run";
}

}  // namespace kq::platform
