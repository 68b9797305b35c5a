#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace kq::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

std::string BinaryPath(const std::string& name) { return std::string(KQ_BINARY_DIR) + "/" + name; }

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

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

Reply Exchange(uint16_t port, const std::string& bytes, bool half_close,
               std::chrono::milliseconds limit) {
  Reply reply;
  const int fd = Connect(port);
  if (fd < 0) return reply;
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (half_close) shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  reply.closed = false;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {  // end of stream, or reset: the server closed the connection
      reply.closed = true;
      break;
    }
    reply.bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

Reply Request(uint16_t port, const std::string& line) { return Exchange(port, line + "\n"); }

int ConnectWithoutWaiting(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = Loopback(port);
  connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return fd;
}

bool PortAcceptsConnections(uint16_t port) {
  const int fd = Connect(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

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

std::string Process::Stdout() const { return ReadFile(files_.File("stdout")); }
std::string Process::Stderr() const { return ReadFile(files_.File("stderr")); }

bool Process::WaitForStdout(const std::string& text, std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (Stdout().find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              std::chrono::milliseconds limit) {
  Process process(program, args);
  RunResult result;
  result.exit_code = process.Wait(limit).value_or(-1);
  result.out = process.Stdout();
  result.err = process.Stderr();
  return result;
}

namespace {
std::vector<std::string> ServerArguments(const std::string& data_dir,
                                         std::vector<std::string> extra) {
  std::vector<std::string> args{"--headless", "--data-dir", data_dir};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}
}  // namespace

namespace {

constexpr int kStartAttempts = 5;
constexpr char kBindFailure[] = "Could not bind socket.";

// The [SysOption] key holding the port of the mode that `extra` selects.
std::string PortKeyOfMode(const std::vector<std::string>& extra) {
  for (size_t i = 0; i + 1 < extra.size(); ++i) {
    if (extra[i] != "--mode") continue;
    if (extra[i + 1] == "doorlock") return "DoorlockPortNo";
    if (extra[i + 1] == "police") return "PolicePortNo";
  }
  return "MemberPortNo";
}

bool SameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The settings text with the first `key` of [SysOption] set to `to`; nullopt
// when that key is not there with the value `from`. Line ends are kept.
std::optional<std::string> WithPort(const std::string& text, const std::string& key, uint16_t from,
                                    uint16_t to) {
  bool in_sys_option = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, end - start);
    const size_t content_end = line.find_last_not_of("\r\n");
    line = line.substr(0, content_end == std::string_view::npos ? 0 : content_end + 1);
    const std::string_view trimmed = TrimBlanks(line);
    if (trimmed.starts_with('[')) {
      const size_t close = trimmed.find(']');
      in_sys_option =
          close != std::string_view::npos && SameName(trimmed.substr(1, close - 1), "SysOption");
    } else if (const size_t equals = line.find('=');
               in_sys_option && equals != std::string_view::npos &&
               SameName(TrimBlanks(line.substr(0, equals)), key)) {
      if (TrimBlanks(line.substr(equals + 1)) != std::to_string(from)) return std::nullopt;
      return text.substr(0, start + equals + 1) + std::to_string(to) +
             text.substr(start + line.size());
    }
    start = end;
  }
  return std::nullopt;
}

}  // namespace

ServerProcess::ServerProcess(const std::string& data_dir, uint16_t port,
                             std::vector<std::string> extra, bool wait_for_port,
                             const std::vector<std::string>& env)
    : port_(port) {
  const std::string settings = data_dir + "/Option.ini";
  const std::string key = PortKeyOfMode(extra);
  const bool movable = wait_for_port && WithPort(ReadFile(settings), key, port_, port_);
  const std::vector<std::string> args = ServerArguments(data_dir, std::move(extra));
  for (int attempt = 1;; ++attempt) {
    process_ = std::make_unique<Process>(BinaryPath("kqinterface"), args, env);
    const Start start = WaitForStart(wait_for_port);
    if (start == Start::kServing) return;
    if (start != Start::kPortTaken || !movable || attempt == kStartAttempts) break;
    // Another program took the port after it was chosen: move to another.
    process_.reset();
    const uint16_t next = FreePort();
    WriteFile(settings, *WithPort(ReadFile(settings), key, port_, next));
    port_ = next;
  }
  throw std::runtime_error("kqinterface did not start on port " + std::to_string(port_) + ": " +
                           process_->Stderr());
}

ServerProcess::Start ServerProcess::WaitForStart(bool wait_for_port) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (wait_for_port) {
      if (ProcessListensOn(process_->pid(), port_)) return Start::kServing;
      if (process_->Stderr().find(kBindFailure) != std::string::npos) return Start::kPortTaken;
    } else if (process_->Stdout().find('\n') != std::string::npos) {
      return Start::kServing;
    }
    if (process_->Wait(std::chrono::milliseconds(0))) {  // it ended early
      return process_->Stderr().find(kBindFailure) != std::string::npos ? Start::kPortTaken
                                                                        : Start::kFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Start::kFailed;
}

std::optional<int> ServerProcess::Stop() {
  process_->Signal(SIGTERM);
  return process_->Wait();
}

void WriteOptionIni(const std::string& dir, uint16_t port, const std::string& extra) {
  WriteFile(dir + "/Option.ini",
            "[SysOption]\r\nMemberPortNo=" + std::to_string(port) + "\r\n" + extra);
}

std::vector<std::string> LogEntries(const std::string& path) {
  static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
  const std::string log = ReadFile(path);
  auto starts_entry = [&](size_t at) {
    return at + 20 <= log.size() && std::regex_match(log.substr(at, 20), stamp);
  };
  std::vector<std::string> entries;
  size_t start = 0;
  while (start < log.size()) {
    EXPECT_TRUE(starts_entry(start)) << "entry without time stamp at " << start;
    size_t end = log.find("\r\n", start + 20);
    while (end != std::string::npos && end + 2 < log.size() && !starts_entry(end + 2)) {
      end = log.find("\r\n", end + 2);
    }
    if (end == std::string::npos) end = log.size();
    entries.push_back(log.substr(start + 20, end - start - 20));
    start = end + 2;
  }
  return entries;
}

std::vector<std::string> DataDirLogCursor::New() {
  static const std::regex daily(R"(\d{8}\.LOG)");
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir_, error)) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, daily)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());  // the date order
  std::vector<std::string> fresh;
  for (const std::string& name : names) {
    auto cursor = files_.try_emplace(name, dir_ + "/" + name).first;
    std::vector<std::string> entries = cursor->second.New();
    fresh.insert(fresh.end(), entries.begin(), entries.end());
  }
  return fresh;
}

std::vector<std::string> LogCursor::New() {
  std::vector<std::string> all = LogEntries(path_);
  if (seen_ > all.size()) seen_ = 0;  // the file was replaced
  std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
  seen_ = all.size();
  return fresh;
}

}  // namespace kq::test
