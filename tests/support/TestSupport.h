// Helpers shared by the tests: temporary directories, files, a real server
// process, and a TCP peer on loopback.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kq::test {

// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);  // whole file; empty when absent
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Path of a program built by this tree (kqinterface, kqclient, kqcard, ...).
std::string BinaryPath(const std::string& name);

// A free TCP port on 127.0.0.1 at the time of the call.
uint16_t FreePort();

// What a peer received on one connection.
struct Reply {
  std::string bytes;   // everything read until the server closed the connection
  bool closed = true;  // false when the time limit ran out first
};

// Connects to 127.0.0.1:port, sends `bytes`, optionally half-closes the
// sending side, and reads until the server closes (or `limit` passes).
Reply Exchange(uint16_t port, const std::string& bytes, bool half_close = false,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// Sends one request line (LF appended) and returns the reply.
Reply Request(uint16_t port, const std::string& line);

// True when something accepts connections on 127.0.0.1:port.
bool PortAcceptsConnections(uint16_t port);

// A child process with its standard output and error captured to files.
class Process {
 public:
  // Starts `program` (a path) with `args`; `env` entries "NAME=value" are added.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {});
  ~Process();  // kills the process if still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal_number);
  // Waits for the exit; the exit code, or 128 + signal, or nullopt on time-out.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until standard output holds `text`; false on time-out.
  bool WaitForStdout(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;  // valid once exited_
  TempDir files_;
};

// Runs a program to its end; returns exit code and captured output.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              std::chrono::milliseconds limit = std::chrono::seconds(30));

// kqinterface --headless --data-dir `data_dir` with `extra` arguments, started
// and waited for until its port accepts connections (or the start message is
// printed, when `wait_for_port` is false). `env` entries "NAME=value" are
// added to its environment.
class ServerProcess {
 public:
  ServerProcess(const std::string& data_dir, uint16_t port, std::vector<std::string> extra = {},
                bool wait_for_port = true, const std::vector<std::string>& env = {});
  Process& process() { return process_; }
  uint16_t port() const { return port_; }
  // SIGTERM, then waits for the exit code.
  std::optional<int> Stop();

 private:
  uint16_t port_;
  Process process_;
};

// The entries of an operation log file, time stamps removed (an entry may
// span lines); a line without time stamp where an entry should start fails
// the calling test.
std::vector<std::string> LogEntries(const std::string& path);

// The entries an operation log gains: each call of New gives those written
// since the previous call (the first call: all of them).
class LogCursor {
 public:
  explicit LogCursor(std::string path) : path_(std::move(path)) {}
  std::vector<std::string> New();

 private:
  std::string path_;
  size_t seen_ = 0;
};

// Writes Option.ini in `dir` with [SysOption] MemberPortNo=port and the given
// extra lines appended (for example "[MemberOption]\nSector=5").
void WriteOptionIni(const std::string& dir, uint16_t port, const std::string& extra = "");

}  // namespace kq::test
