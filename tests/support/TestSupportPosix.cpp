// Linux (POSIX) side of TestSupport.h: temporary directories, sockets,
// /proc tables and child processes.
#ifndef _WIN32

#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace kq::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kqtest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only files or directories behind; give write back first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string BinaryPath(const std::string& name) { return std::string(KQ_BINARY_DIR) + "/" + name; }

bool PortReserved(uint16_t /*port*/) { return false; }

ReservedPort::ReservedPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);  // as the server binds
  socklen_t length = sizeof address;
  if (fd_ < 0 || setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error(std::string("cannot reserve a port: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
}

ReservedPort::~ReservedPort() { close(fd_); }

std::vector<TcpSocketInfo> TcpSockets() {
  std::vector<TcpSocketInfo> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      TcpSocketInfo socket;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> socket.inode)) {
        continue;
      }
      const size_t local_colon = local.rfind(':');
      const size_t remote_colon = remote.rfind(':');
      const size_t queue_colon = queues.find(':');
      if (local_colon == std::string::npos || remote_colon == std::string::npos ||
          queue_colon == std::string::npos) {
        continue;
      }
      socket.local_port = static_cast<uint16_t>(std::stoul(local.substr(local_colon + 1), 0, 16));
      socket.remote_port =
          static_cast<uint16_t>(std::stoul(remote.substr(remote_colon + 1), 0, 16));
      socket.state = std::stoi(state, 0, 16);
      socket.unacknowledged =
          static_cast<uint32_t>(std::stoul(queues.substr(0, queue_colon), 0, 16));
      socket.unread = static_cast<uint32_t>(std::stoul(queues.substr(queue_colon + 1), 0, 16));
      sockets.push_back(socket);
    }
  }
  return sockets;
}

std::vector<std::string> StopSignalTakers(pid_t pid) {
  std::vector<std::string> takers;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const fs::directory_entry& task : fs::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    std::string name;
    uint64_t blocked = 0;
    uint64_t caught = 0;
    while (std::getline(status, line)) {
      const size_t colon = line.find(':');
      const size_t start = line.find_first_not_of(" \t", colon + 1);
      if (colon == std::string::npos || start == std::string::npos) continue;
      const std::string key = line.substr(0, colon);
      const std::string value = line.substr(start);
      if (key == "Name") name = value;
      if (key == "SigBlk") blocked = std::stoull(value, nullptr, 16);
      if (key == "SigCgt") caught = std::stoull(value, nullptr, 16);
    }
    const std::string thread = task.path().filename().string() + " " + name;
    for (const auto& [number, signal_name] :
         {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
      const uint64_t bit = uint64_t{1} << (number - 1);
      if (!(blocked & bit)) takers.push_back(thread + ": does not block " + signal_name);
      if (caught & bit) takers.push_back(thread + ": handles " + signal_name);
    }
  }
  return takers;
}

bool ProcessListensOn(pid_t pid, uint16_t port) {
  constexpr int kListening = 0x0A;
  std::set<std::string> links;  // "socket:[inode]" of the listening sockets on `port`
  for (const TcpSocketInfo& socket : TcpSockets()) {
    if (socket.state == kListening && socket.local_port == port && socket.inode != 0) {
      links.insert("socket:[" + std::to_string(socket.inode) + "]");
    }
  }
  if (links.empty()) return false;
  // The process may close descriptors, or end, while they are listed.
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    if (links.contains(fs::read_symlink(it->path(), unreadable).string())) return true;
  }
  return false;
}

namespace {

std::string_view VariableName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with `extra` entries added, each replacing a
// variable of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::set<std::string_view> replaced;
  for (const std::string& entry : extra) replaced.insert(VariableName(entry));
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced.contains(VariableName(*entry))) environment.emplace_back(*entry);
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

int ConnectFrom(const std::string& from, uint16_t port, std::chrono::milliseconds limit) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  pollfd connected{fd, POLLOUT, 0};
  int error = 0;
  socklen_t size = sizeof error;
  const bool done =
      inet_pton(AF_INET, from.c_str(), &local.sin_addr) == 1 &&
      bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
      (connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 ||
       (errno == EINPROGRESS && poll(&connected, 1, static_cast<int>(limit.count())) == 1 &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0));
  if (!done) {
    close(fd);
    return -1;
  }
  return fd;
}

bool PeerClosed(int fd, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) <= 0) {
      return false;
    }
    char bytes[256];
    const ssize_t count = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
  // Everything is prepared here: between fork and exec, a child of a process
  // with threads may only make async-signal-safe calls, which posix_spawn
  // keeps to.
  const std::string out_path = files_.File("stdout");
  const std::string err_path = files_.File("stderr");
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = NullTerminated(argv_strings);
  std::vector<std::string> env_strings = ChildEnvironment(env);
  std::vector<char*> envp = NullTerminated(env_strings);

  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error == 0) {
    const int steps[] = {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0),
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644),
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644),
        // Sockets and files of the test (listeners of other tests' threads
        // among them) are not handed on.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3),
    };
    for (const int step : steps) error = error != 0 ? error : step;
    if (error == 0) {
      error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  if (error != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
}

Process::~Process() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Process::Signal(int signal_number) {
  if (!exited_) kill(pid_, signal_number);
}

std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!exited_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exit_code_ = WIFEXITED(status)     ? WEXITSTATUS(status)
                   : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                         : -1;
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_code_;
}

}  // namespace kq::test

#endif  // !_WIN32
