/*
 * Gives tests a systemd journal to read, and turns each line of journalctl's JSON output into a
 * map from field names to values. The TestJournal constructor either checks that the machine's
 * journal can be read or, when the platform reports no running journal, builds a PrivateRun (the
 * calling thread in a mount namespace of its own with fresh tmpfs mounts). It then forks journald
 * into that namespace and waits on a notify socket until journald says it is ready. Entries runs
 * journalctl in whatever namespace the thread is in, so it reads the private journal when one was
 * started. Destruction stops that journald first and only then lets PrivateRun move the thread
 * back.
 */
#ifdef __linux__

#include "support/TestJournal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <sstream>

#include "platform/SystemLog.h"
#include "support/TestSupport.h"

namespace kq::test {

namespace {

// The first of `paths` that exists; empty when none does.
std::string FirstExisting(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    // A path counts only when it may be executed (X_OK), so a file that is present but not
    // executable is passed over.
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

std::string Journalctl() { return FirstExisting({"/usr/bin/journalctl", "/bin/journalctl"}); }

// Reads errno at once, so it must be called right after the failing call, before anything else can
// change errno.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Appends the UTF-8 bytes of `code` to `out`.
void AppendUtf8(uint32_t code, std::string& out) {
  // Example: U+00E9 (0xE9) takes the second branch and gives 0xC3 (0xC0 | 3), then 0xA9 (0x80 |
  // 0x29).
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // Only code points above 0xFFFF reach this four-byte branch; they come from surrogate pairs in
    // ReadString.
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A reader of one JSON text; each Read* answers false on what it cannot read.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  void Blanks() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
  }
  bool Take(char c) {
    Blanks();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool AtEnd() {
    Blanks();
    return at_ == text_.size();
  }

  // Appends the decoded text to `out` without clearing it first; false when the closing quote or
  // the character after a backslash is missing.
  bool ReadString(std::string& out) {
    if (!Take('"')) return false;
    while (at_ < text_.size() && text_[at_] != '"') {
      const char c = text_[at_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          uint32_t code = 0;
          if (!Hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00) {  // a surrogate pair
            uint32_t low = 0;
            if (!Take('\\') || !Take('u') || !Hex4(low)) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(code, out);
          break;
        }
        default:
          out += e;  // '"', '\\', '/'
      }
    }
    return Take('"');
  }

  // A string, an array of byte values, a number or null, as text.
  bool ReadValue(std::string& out) {
    Blanks();
    if (at_ < text_.size() && text_[at_] == '"') return ReadString(out);
    // An array is appended as one byte per element, so [65,66] gives "AB" and [] gives nothing;
    // each element must be bare digits.
    if (Take('[')) {
      if (Take(']')) return true;
      do {
        Blanks();
        const size_t start = at_;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
        if (at_ == start) return false;
        out += static_cast<char>(std::stoi(text_.substr(start, at_ - start)));
      } while (Take(','));
      return Take(']');
    }
    // Anything else is read as a bare token up to a delimiter and replaces `out`: null gives
    // "null", 42 gives "42". An empty token, as in {"A":}, fails.
    const size_t start = at_;
    while (at_ < text_.size() && std::strchr(",}] \t", text_[at_]) == nullptr) ++at_;
    out = text_.substr(start, at_ - start);
    return at_ > start;
  }

 private:
  bool Hex4(uint32_t& code) {
    if (at_ + 4 > text_.size()) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      // Shifts the earlier digits up, so "00e9" builds 0x0, 0x0, 0xe, then 0xe9; both callers pass
      // code as 0.
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

// Any failure gives an empty map, so "{}" and an unreadable line look alike to callers; a name
// given twice keeps its last value.
JournalEntry ParseJournalJson(const std::string& line) {
  JsonReader reader(line);
  JournalEntry entry;
  if (!reader.Take('{')) return {};
  if (reader.Take('}')) return reader.AtEnd() ? entry : JournalEntry{};
  do {
    std::string name, value;
    if (!reader.ReadString(name) || !reader.Take(':') || !reader.ReadValue(value)) return {};
    entry[name] = value;
  } while (reader.Take(','));
  // Text after the closing brace makes the whole line fail.
  if (!reader.Take('}') || !reader.AtEnd()) return {};
  return entry;
}

// The working directory is saved first, because setns into a mount namespace resets the thread's
// working directory to that namespace's root.
PrivateRun::PrivateRun() {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) != nullptr) cwd_ = cwd;
  // The thread's own namespace: unshare moves only the calling thread.
  original_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (original_ < 0) {
    problem_ = Errno("/proc/thread-self/ns/mnt");
    return;
  }
  // Needs CAP_SYS_ADMIN. On failure the thread stays where it was, and the descriptor is closed so
  // the destructor has nothing to undo.
  if (unshare(CLONE_NEWNS) != 0) {
    problem_ = Errno("unshare(CLONE_NEWNS)");
    close(original_);
    original_ = -1;
    return;
  }
  // Nothing mounted here reaches the machine's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    problem_ = Errno("mount --make-rprivate /");
  } else if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    problem_ = Errno("mount tmpfs on /run");
  } else {
    struct stat status;
    // Where /var/log/journal does not exist, nothing is mounted there, and its absence is not
    // treated as a problem.
    if (stat("/var/log/journal", &status) == 0 && S_ISDIR(status.st_mode) &&
        mount("tmpfs", "/var/log/journal", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
      problem_ = Errno("mount tmpfs on /var/log/journal");
    }
  }
  // After a failed mount the thread goes back at once and original_ becomes -1, so Problem() is
  // the only trace and the destructor does nothing.
  if (!problem_.empty()) {
    setns(original_, CLONE_NEWNS);
    if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) problem_ += "; " + Errno("chdir");
    close(original_);
    original_ = -1;
  }
}

PrivateRun::~PrivateRun() {
  if (original_ < 0) return;
  // Back in the machine's namespace; the private one goes with its last
  // process.
  if (setns(original_, CLONE_NEWNS) != 0) ADD_FAILURE() << Errno("setns back");
  if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) ADD_FAILURE() << Errno("chdir back");
  close(original_);
}

TestJournal::TestJournal() {
  const std::string journalctl = Journalctl();
  if (journalctl.empty()) {
    problem_ = "journalctl is not installed";
    return;
  }
  // An empty answer means the platform sees a running journal. The probe asks for no entries (-n
  // 0) and only tests whether journalctl may read the journal.
  const std::string system_problem = platform::SystemLogProblem();
  if (system_problem.empty()) {
    const RunResult probe = Run(journalctl, {"-n", "0", "-q", "--no-pager"});
    if (probe.exit_code != 0) problem_ = "journalctl cannot read the journal: " + probe.err;
    return;
  }

  const std::string journald =
      FirstExisting({"/lib/systemd/systemd-journald", "/usr/lib/systemd/systemd-journald"});
  if (journald.empty()) {
    problem_ =
        "no journal runs here (" + system_problem + ") and systemd-journald is not installed";
    return;
  }
  // Made before the socket and the fork, so that both the socket file and journald end up in the
  // private /run.
  private_ = std::make_unique<PrivateRun>();
  if (!private_->Problem().empty()) {
    problem_ = "no journal runs here (" + system_problem +
               "), and the test cannot start one of its own: " + private_->Problem();
    private_.reset();
    return;
  }

  // journald says READY=1 on this socket once it takes entries.
  const char notify_path[] = "/run/kq-test-journald-notify";
  const int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, notify_path, sizeof notify_path);
  if (notify < 0 || bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    problem_ = Errno("notify socket");
    if (notify >= 0) close(notify);
    return;
  }
  const std::string notify_env = std::string("NOTIFY_SOCKET=") + notify_path;
  char* const argv[] = {const_cast<char*>(journald.c_str()), nullptr};
  // journald gets only a PATH and the notify address, and nothing else of the test's environment.
  char* const envp[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                        const_cast<char*>(notify_env.c_str()), nullptr};
  journald_ = fork();
  if (journald_ == 0) {
    // Only async-signal-safe calls here. journald ends with this thread,
    // whatever happens to the test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execve(argv[0], argv, envp);
    // When execve fails the child ends here, READY=1 never arrives, and the parent gives up after
    // the 20 s below.
    _exit(127);
  }
  if (journald_ < 0) {
    problem_ = Errno("fork");
    close(notify);
    return;
  }

  // Each poll waits only for the time left, clamped at 0. A datagram without READY=1, such as a
  // status message, is read and the loop goes on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{notify, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (poll(&wait, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) continue;
    char message[4096];
    // One byte is kept free for the terminator written next, so that find sees a C string.
    const ssize_t got = recv(notify, message, sizeof message - 1, 0);
    if (got <= 0) continue;
    message[got] = '\0';
    ready = std::string(message).find("READY=1") != std::string::npos;
  }
  close(notify);
  // The child is killed and reaped so that no zombie remains; setting journald_ to -1 makes
  // Private() false and the destructor skip it.
  if (!ready) {
    problem_ = "the test's own systemd-journald did not get ready within 20 s";
    kill(journald_, SIGKILL);
    waitpid(journald_, nullptr, 0);
    journald_ = -1;
  }
}

// SIGTERM lets journald end on its own, and the wait reaps it before private_ moves the thread
// back to the machine's namespace.
TestJournal::~TestJournal() {
  if (journald_ > 0) {
    kill(journald_, SIGTERM);
    int status = 0;
    waitpid(journald_, &status, 0);
  }
  private_.reset();
}

std::vector<JournalEntry> TestJournal::Entries(const std::vector<std::string>& matches) const {
  const std::string journalctl = Journalctl();
  // Everything journald received so far is written once this returns (it
  // may be refused to a user who may read but not control the journal;
  // journald writes soon anyway).
  Run(journalctl, {"--sync"});
  // Example: matches {"SYSLOG_IDENTIFIER=kqinterface"} give journalctl -o json --no-pager -q
  // SYSLOG_IDENTIFIER=kqinterface, which prints one JSON object per line.
  std::vector<std::string> args = {"-o", "json", "--no-pager", "-q"};
  args.insert(args.end(), matches.begin(), matches.end());
  const RunResult read = Run(journalctl, args);
  EXPECT_EQ(read.exit_code, 0) << read.err;
  std::vector<JournalEntry> entries;
  std::istringstream lines(read.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    JournalEntry entry = ParseJournalJson(line);
    // A line that does not parse fails the test but is still kept as an empty entry, so the number
    // of entries stays the number of lines.
    EXPECT_FALSE(entry.empty()) << "not a journal entry: " << line;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace kq::test

#endif  // __linux__
