// Helpers shared by the tests: temporary directories, files, a real server
// process, and a TCP peer on loopback.
//
// Linux and Windows (TestSupportPosix.cpp, TestSupportWindows.cpp; Windows
// links ws2_32 and iphlpapi). Paths are UTF-8 strings. Where Windows differs,
// the comment says so.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// MinGW's <signal.h> leaves SIGKILL out; Process::Signal takes it on Windows too.
#if defined(_WIN32) && !defined(SIGKILL)
#define SIGKILL 9
#endif

namespace kq::test {

// A fresh directory under the system's temporary directory (/tmp; on Windows
// GetTempPathW, with '/' as separator), removed with everything in it on
// destruction.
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
// The names in a directory, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& dir);

// Path of a program built by this tree (kqinterface, kqclient, kqcard, ...).
// On Windows ".exe" is appended to a name without extension; a windowed
// build's kqinterface is the deployed one (kqinterface-ARCH/), the program
// as shipped, which finds its DLLs beside it (the Windows service started by
// a test does not inherit WINEPATH). A PC/SC test bench names a copy of
// kqinterface of its own in KQ_TEST_INTERFACE (PcscTestBench.h).
std::string BinaryPath(const std::string& name);

// The full path of the program `name` found on PATH, as a shell finds it;
// empty when absent. Linux only (the tests that run the system's tools).
std::string FindOnPath(const std::string& name);

// A free TCP port on 127.0.0.1 at the time of the call, held by no
// ReservedPort. Another process may
// take it before the caller binds it: a listener in this process binds port 0
// and reads the port back instead; ServerProcess moves to another port when
// its port was taken.
uint16_t FreePort();

// Whether a ReservedPort of any test process holds `port` (on Linux always
// false: the system gives out no bound port).
bool PortReserved(uint16_t port);

// A port that stays out of reach of other tests while this object lives,
// while the server under test can still listen on it (in this process or a
// child). On Linux: a socket bound to it with SO_REUSEADDR but not
// listening; the system never chooses a bound port for another socket, so
// FreePort elsewhere never gives it out, and the server, which also sets
// SO_REUSEADDR, can listen on it. On Windows, where the server sets no
// SO_REUSEADDR and so cannot listen on a bound port: a named object
// ("Local\kavrinqelt-test-port-PORT") that FreePort in every test process
// passes over. Throws std::runtime_error when no port can be reserved.
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  uint16_t port() const { return port_; }

 private:
#ifdef _WIN32
  void* mark_ = nullptr;  // HANDLE of the named object
#else
  int fd_ = -1;
#endif
  uint16_t port_ = 0;
};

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

// Sends each of `lines` (LF appended) on a connection of its own to
// 127.0.0.1:ports[i % ports.size()], all at once: every connection is made
// first, then all lines are sent together from one thread each. The replies
// in the order of `lines` (an empty, closed reply where no connection could
// be made).
std::vector<Reply> RequestsAtOnce(const std::vector<uint16_t>& ports,
                                  const std::vector<std::string>& lines);

// Sends one request line (LF appended) on a connection from the local
// address `from` (port chosen by the system) to `to`:port, both address
// literals of one family, and reads until the server closes. nullopt when no
// connection could be made (nothing listens there, or `from` cannot be
// bound). Linux takes every address of 127.0.0.0/8 as its own.
std::optional<Reply> RequestBetween(const std::string& from, const std::string& to, uint16_t port,
                                    const std::string& line);

// True when something accepts connections on 127.0.0.1:port.
bool PortAcceptsConnections(uint16_t port);

// One TCP socket of this network namespace, IPv4 or IPv6, as /proc/net/tcp
// and /proc/net/tcp6 show it. Windows: from GetExtendedTcpTable, the state
// given as the Linux number; unacknowledged, unread and inode are always 0
// there (not available), so checks on them hold vacuously.
struct TcpSocketInfo {
  uint16_t local_port = 0;
  uint16_t remote_port = 0;
  int state = 0;  // the kernel's TCP state: 0x01 established, 0x0A listening
  // Established: bytes sent and not yet acknowledged by the peer, and bytes
  // received and not yet read by the socket's owner.
  uint32_t unacknowledged = 0;
  uint32_t unread = 0;
  unsigned long inode = 0;
};
std::vector<TcpSocketInfo> TcpSockets();

// True when process `pid` itself holds a socket listening on TCP `port`
// (IPv4 or IPv6, any address): the listening socket's inode is among its
// descriptors (/proc/<pid>/fd; Windows: the listener tables of
// GetExtendedTcpTable name `pid` as owner). False also when the process has
// ended.
bool ProcessListensOn(pid_t pid, uint16_t port);

#ifndef _WIN32
// The threads of process `pid` that could run something of its own on
// SIGINT, SIGTERM or SIGHUP (the stop and reload requests), one line each
// ("<tid> <name>: handles SIGTERM", "... does not block SIGHUP"), from
// /proc/<pid>/task/*/status; empty when every thread blocks all three and
// none has a handler for them, so that only a signal descriptor or sigwait
// can take them. Linux only.
std::vector<std::string> StopSignalTakers(pid_t pid);
#endif

#ifndef _WIN32
// An IPv4 TCP connection from the local address `from` to 127.0.0.1:port,
// its handshake waited for up to `limit` (a listener's backlog completes it
// before the server accepts); -1 when it did not complete. The caller closes
// it. Linux takes every address of 127.0.0.0/8 as its own.
int ConnectFrom(const std::string& from, uint16_t port,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// Whether the peer of `fd` has closed the connection (end of stream or
// reset) within `limit`; 0 only looks. Reads and drops what has arrived.
bool PeerClosed(int fd, std::chrono::milliseconds limit);
#endif

// A child process with its standard output and error captured to files.
class Process {
 public:
  // Starts `program` (a path) with `args` (posix_spawn: safe from a test with
  // threads), standard input /dev/null, and no other descriptor of the test
  // than the two capture files. Its environment is this process's with the
  // `env` entries "NAME=value" added, each replacing a variable of the same
  // name. Throws std::runtime_error when the program cannot be started.
  // Windows: CreateProcessW (`program` with its extension), the arguments
  // quoted as the C runtime splits them, standard input NUL, only the capture
  // files inherited; names of variables compare without regard to case.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {});
  ~Process();  // kills the process if still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Windows: SIGTERM and SIGINT set the event Local\kqinterface-stop-<pid>,
  // which kqinterface stops on as on those signals; a process without that
  // event, and every other signal, is ended with TerminateProcess and the exit
  // code 128 + signal, as a signal without handler ends a process on Linux.
  void Signal(int signal_number);
  // Waits for the exit; the exit code, or 128 + signal, or nullopt on time-out.
  // Windows: the exit code as GetExitCodeProcess gives it (a crash gives its
  // NTSTATUS, 0xC0000005 for example, as a negative number).
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until standard output holds `text`; false on time-out.
  bool WaitForStdout(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  pid_t pid_ = -1;
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE of the process
#endif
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

// kqinterface --headless --data-dir `data_dir` with `extra` arguments; `env`
// entries "NAME=value" are added to its environment.
//
// With `wait_for_port`, it is waited for until it prints its start line,
// which it does once it listens on its port with a socket of its own (not
// merely until something accepts connections there: another test's server
// may have taken the port since FreePort). `port` is
// then the value of the mode's key in [SysOption] of data_dir/Option.ini, as
// WriteOptionIni writes it: MemberPortNo, or DoorlockPortNo / PolicePortNo
// with "--mode doorlock" / "--mode police" in `extra`. When the server finds
// its port taken, that key is set to another free port and the server started
// again, a few times at most; port() is the port it serves on, which callers
// use from then on. (Without such a key the server is not moved.)
//
// Without `wait_for_port`, it is waited for until it prints its first line,
// on `port` as given.
//
// Throws std::runtime_error when the server ends early or does not start
// within 20 s.
class ServerProcess {
 public:
  ServerProcess(const std::string& data_dir, uint16_t port, std::vector<std::string> extra = {},
                bool wait_for_port = true, const std::vector<std::string>& env = {});
  Process& process() { return *process_; }
  uint16_t port() const { return port_; }
  // SIGTERM, then waits for the exit code.
  std::optional<int> Stop();

 private:
  enum class Start { kServing, kPortTaken, kFailed };
  Start WaitForStart(bool wait_for_port);

  uint16_t port_;
  std::unique_ptr<Process> process_;
};

// The start line that kqinterface prints once it serves ("kqinterface
// VERSION: ..."), and `out` without it, for tests that compare the rest of
// a run's standard output.
constexpr char kStartLinePrefix[] = "kqinterface " KQ_VERSION ": ";
std::string WithoutStartLine(const std::string& out);

// The entries of an operation log file, time stamps removed (an entry may
// span lines); a line without time stamp where an entry should start fails
// the calling test.
std::vector<std::string> LogEntries(const std::string& path);

// How many entries of today's operation log of the data directory `dir`
// contain `utf8` (converted to GBK).
int LogEntriesWith(const std::string& dir, const std::string& utf8);

// Waits until today's operation log of `dir` holds an entry containing
// `utf8`, looking every few milliseconds; false when `limit` passed first.
bool WaitForLogEntry(const std::string& dir, const std::string& utf8,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));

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

// LogCursor over the daily logs (YYYYMMDD.LOG) of a data directory, so that
// a log started after midnight is followed too: each call of New gives the
// entries written since the previous call, in date order.
class DataDirLogCursor {
 public:
  explicit DataDirLogCursor(std::string dir) : dir_(std::move(dir)) {}
  std::vector<std::string> New();

 private:
  std::string dir_;
  std::map<std::string, LogCursor> files_;  // by file name
};

// Writes Option.ini in `dir` with [SysOption] MemberPortNo=port and the given
// extra lines appended (for example "[MemberOption]\nSector=5").
void WriteOptionIni(const std::string& dir, uint16_t port, const std::string& extra = "");

}  // namespace kq::test
