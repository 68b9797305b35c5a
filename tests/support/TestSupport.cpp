#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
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

bool PortAcceptsConnections(uint16_t port) {
  const int fd = Connect(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
  const std::string out_path = files_.File("stdout");
  const std::string err_path = files_.File("stderr");
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    for (std::string& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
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

ServerProcess::ServerProcess(const std::string& data_dir, uint16_t port,
                             std::vector<std::string> extra, bool wait_for_port,
                             const std::vector<std::string>& env)
    : port_(port),
      process_(BinaryPath("kqinterface"), ServerArguments(data_dir, std::move(extra)), env) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (wait_for_port ? PortAcceptsConnections(port_)
                      : process_.Stdout().find("\n") != std::string::npos) {
      return;
    }
    if (process_.Wait(std::chrono::milliseconds(0))) break;  // it ended early
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("kqinterface did not start: " + process_.Stderr());
}

std::optional<int> ServerProcess::Stop() {
  process_.Signal(SIGTERM);
  return process_.Wait();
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

std::vector<std::string> LogCursor::New() {
  std::vector<std::string> all = LogEntries(path_);
  if (seen_ > all.size()) seen_ = 0;  // the file was replaced
  std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
  seen_ = all.size();
  return fresh;
}

}  // namespace kq::test
