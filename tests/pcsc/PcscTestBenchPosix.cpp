#include "pcsc/PcscTestBench.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <winscard.h>

#include <cstring>
#include <thread>

#include "reader/PcscCommands.h"

namespace kq::test {

namespace {

constexpr const char* kLockPath = "/tmp/kavrinqelt-pcscd-tests.lock";
constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
constexpr const char* kPcscdPaths[] = {"/usr/sbin/pcscd", "/sbin/pcscd"};

bool LoopbackPortFree(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

// Two free consecutive ports: vpcd's two reader slots.
uint16_t FreePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const uint16_t port = FreePort();
    if (port < 65535 && LoopbackPortFree(static_cast<uint16_t>(port + 1))) return port;
  }
  return 0;
}

// The folder of the bench's pcscd socket, one per test process: the PC/SC
// client library reads PCSCLITE_CSOCK_NAME once, at its first call.
std::string SocketDirectory() { return "/tmp/kavrinqelt-pcscd." + std::to_string(::getpid()); }

std::string PcscdPath() {
  for (const char* path : kPcscdPaths) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

// A PC/SC context for the duration of one query.
class Context {
 public:
  Context() { rv_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_); }
  ~Context() {
    if (rv_ == SCARD_S_SUCCESS) SCardReleaseContext(context_);
  }
  bool ok() const { return rv_ == SCARD_S_SUCCESS; }
  SCARDCONTEXT get() const { return context_; }

 private:
  LONG rv_;
  SCARDCONTEXT context_ = 0;
};

std::vector<std::string> ListReaders(const Context& context) {
  DWORD length = 0;
  if (SCardListReaders(context.get(), nullptr, nullptr, &length) != SCARD_S_SUCCESS) return {};
  std::string names(length, '\0');
  if (SCardListReaders(context.get(), nullptr, names.data(), &length) != SCARD_S_SUCCESS) {
    return {};
  }
  return pcsc::ParseReaderList(names);
}

}  // namespace

PcscTestBench::PcscTestBench(std::vector<std::string> card_paths)
    : reader_count_(card_paths.size()) {
  lock_fd_ = ::open(kLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0) {
    Fail(std::string("cannot take the lock ") + kLockPath + ": " + std::strerror(errno));
    return;
  }
  if (::access(kVpcdDriver, R_OK) != 0) {
    Fail(std::string("vpcd's driver ") + kVpcdDriver +
         " is missing: install the Debian package vsmartcard-vpcd");
    return;
  }
  if (PcscdPath().empty()) {
    Fail("pcscd is missing: install the Debian package pcscd");
    return;
  }
  // Our pcscd's socket is private, so a pcscd of the machine's (socket-
  // activated on a desktop) neither answers our clients nor sees them.
  ::mkdir(SocketDirectory().c_str(), 0755);
  ::setenv("PCSCLITE_CSOCK_NAME", (SocketDirectory() + "/pcscd.comm").c_str(), 1);
  // vpcd listens for the cards, one port per reader slot from the configured
  // one up; kqvcard reaches it on 127.0.0.1. Another test's server may take
  // a port first: then vpcd does not hold it, and other ports are tried.
  ::mkdir(dir_.File("reader.conf.d").c_str(), 0755);
  for (int attempt = 0;; ++attempt) {
    vpcd_port_ = FreePortPair();
    if (vpcd_port_ == 0) {
      Fail("no two consecutive free ports on 127.0.0.1 for vpcd");
      return;
    }
    WriteFile(dir_.File("reader.conf.d/vpcd"),
              "FRIENDLYNAME \"Virtual PCD\"\n"
              "DEVICENAME   /dev/null:" +
                  std::to_string(vpcd_port_) + "\nLIBPATH      " + kVpcdDriver + "\nCHANNELID    " +
                  std::to_string(vpcd_port_) + "\n");
    std::vector<std::string> args = {"--port", std::to_string(vpcd_port_)};
    args.insert(args.end(), card_paths.begin(), card_paths.end());
    vcard_ = std::make_unique<Process>(BinaryPath("kqvcard"), args);
    if (!vcard_->WaitForStdout("ready")) {
      Fail("kqvcard did not start: " + vcard_->Stderr());
      return;
    }
    if (!LaunchPcscd()) return;
    if (ProcessListensOn(pcscd_->pid(), vpcd_port_) &&
        ProcessListensOn(pcscd_->pid(), static_cast<uint16_t>(vpcd_port_ + 1))) {
      break;
    }
    StopReaderService();
    vcard_->Signal(SIGTERM);
    vcard_->Wait();
    if (attempt == 4) {
      Fail("vpcd never got two ports of its own: " + std::to_string(vpcd_port_));
      return;
    }
  }
  if (!WaitForReaders(std::chrono::seconds(20))) {
    Fail("pcscd lists " + std::to_string(Readers().size()) + " readers, not " +
         std::to_string(reader_count_) + ": " + pcscd_->Stdout());
  }
}

PcscTestBench::~PcscTestBench() {
  StopReaderService();
  if (vcard_) {
    vcard_->Signal(SIGTERM);
    vcard_->Wait();
  }
  ::rmdir(SocketDirectory().c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

bool PcscTestBench::Fail(const std::string& reason) {
  if (error_.empty()) error_ = reason;
  return false;
}

bool PcscTestBench::LaunchPcscd() {
  // pcscd 1.9 keeps its socket and pid file in /run/pcscd whatever the
  // environment says, and refuses to start beside another pcscd: it runs in
  // a mount namespace of its own where /run/pcscd is the bench's socket
  // folder (the same process id: unshare and the shell exec it).
  const char* const script =
      "if [ -d /run/pcscd ]; then mount --bind \"$1\" /run/pcscd; else"
      " mount -t tmpfs tmpfs /run && mkdir /run/pcscd && mount --bind \"$1\" /run/pcscd; fi"
      " && shift && exec \"$@\"";
  std::vector<std::string> args = {"--mount", "--propagation", "private"};
  if (::geteuid() != 0) args.push_back("--map-root-user");
  args.insert(args.end(), {"/bin/sh", "-c", script, "sh", SocketDirectory(), PcscdPath(),
                           "--foreground", "--info", "--config", dir_.File("reader.conf.d")});
  pcscd_ = std::make_unique<Process>("/usr/bin/unshare", args);
  if (!pcscd_->WaitForStdout("daemon ready")) {
    const std::optional<int> code = pcscd_->Wait(std::chrono::milliseconds(0));
    return Fail("pcscd did not start" +
                (code ? " (exit code " + std::to_string(*code) + ")" : std::string()) + ": " +
                pcscd_->Stdout() + pcscd_->Stderr());
  }
  return true;
}

bool PcscTestBench::StartReaderService() {
  if (vcard_ == nullptr || !LaunchPcscd()) return false;
  if (!WaitForReaders(std::chrono::seconds(20))) {
    return Fail("pcscd lists " + std::to_string(Readers().size()) + " readers, not " +
                std::to_string(reader_count_) + ": " + pcscd_->Stdout());
  }
  return true;
}

void PcscTestBench::StopReaderService() {
  if (!pcscd_) return;
  pcscd_->Signal(SIGTERM);
  pcscd_->Wait();
  pcscd_.reset();
}

bool PcscTestBench::WaitForReaders(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  SCARD_READERSTATE plug_and_play{};
  plug_and_play.szReader = "\\\\?PnP?\\Notification";
  plug_and_play.dwCurrentState = SCARD_STATE_UNAWARE;
  while (std::chrono::steady_clock::now() < deadline) {
    const Context context;
    if (!context.ok()) {
      // pcscd has said it is ready, but its socket may not answer yet.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (ListReaders(context).size() >= reader_count_) return true;
    // Until the list changes (or a short while, should the change come
    // between the listing and this call).
    SCardGetStatusChange(context.get(), 200, &plug_and_play, 1);
    plug_and_play.dwCurrentState = plug_and_play.dwEventState & ~SCARD_STATE_CHANGED;
  }
  return false;
}

std::vector<std::string> PcscTestBench::Readers() {
  const Context context;
  if (!context.ok()) return {};
  std::vector<std::string> readers = ListReaders(context);
  // vpcd always offers two slots; the bench uses those it serves cards on.
  if (readers.size() > reader_count_) readers.resize(reader_count_);
  return readers;
}

bool PcscTestBench::WaitForCard(size_t index, bool present, std::chrono::milliseconds limit) {
  const Context context;
  if (!context.ok()) return false;
  const std::vector<std::string> readers = ListReaders(context);
  if (index >= readers.size()) return false;
  SCARD_READERSTATE state{};
  state.szReader = readers[index].c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const LONG rv =
        SCardGetStatusChange(context.get(), static_cast<DWORD>(left.count()), &state, 1);
    if (rv != SCARD_S_SUCCESS) return false;
    const DWORD wanted = present ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
    if (state.dwEventState & wanted) return true;
    state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
  }
}

}  // namespace kq::test
