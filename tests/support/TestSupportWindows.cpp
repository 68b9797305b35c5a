// Windows side of TestSupport.h: temporary directories, Winsock peers, the
// TCP tables of iphlpapi and child processes (Win32). Links ws2_32 and
// iphlpapi.
#ifdef _WIN32

#include "support/TestSupport.h"

#include "platform/FileNames.h"
#include "platform/StopRequests.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <iphlpapi.h>
#include <windows.h>
#include <winioctl.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace kq::test {

namespace fs = std::filesystem;

namespace {

std::string ErrorText(const std::string& what, DWORD error) {
  return what + " (Windows error " + std::to_string(error) + ")";
}

// Closes a kernel handle when it goes out of scope.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) {
    throw std::runtime_error(ErrorText("GetTempPathW failed", GetLastError()));
  }
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // A directory left behind by an ended process of the same id is skipped.
    const std::wstring candidate = std::wstring(base, length) + L"kqtest-" +
                                   std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(counter++);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = platform::Utf8Name(candidate);
      std::replace(path_.begin(), path_.end(), '\\', '/');
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error(ErrorText("cannot make a temporary directory", GetLastError()));
}

TempDir::~TempDir() {
  const fs::path root(platform::WideName(path_));
  std::error_code ignored;
  // Tests may leave read-only files behind; give write back first.
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root, ignored);
}

std::string BinaryPath(const std::string& name) {
  if (const char* copy = std::getenv("KQ_TEST_INTERFACE");
      name == "kqinterface" && copy != nullptr) {
    return copy;
  }
#ifdef KQ_DEPLOYED_INTERFACE
  if (name == "kqinterface") return KQ_DEPLOYED_INTERFACE;
#endif
  const std::string path = std::string(KQ_BINARY_DIR) + "/" + name;
  return fs::path(platform::WideName(name)).has_extension() ? path : path + ".exe";
}

namespace {

void StartWinsock() {
  static const int error = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (error != 0) throw std::runtime_error(ErrorText("WSAStartup failed", error));
}

std::wstring ReservationName(uint16_t port) {
  return L"Local\\kavrinqelt-test-port-" + std::to_wstring(port);
}

}  // namespace

bool PortReserved(uint16_t port) {
  const HANDLE mark = OpenMutexW(SYNCHRONIZE, FALSE, ReservationName(port).c_str());
  if (mark == nullptr) return false;
  CloseHandle(mark);
  return true;
}

ReservedPort::ReservedPort() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint16_t port = FreePort();
    if (port == 0) break;
    const HANDLE mark = CreateMutexW(nullptr, FALSE, ReservationName(port).c_str());
    if (mark != nullptr && GetLastError() != ERROR_ALREADY_EXISTS) {
      SetHandleInformation(mark, HANDLE_FLAG_INHERIT, 0);
      mark_ = mark;
      port_ = port;
      return;
    }
    if (mark != nullptr) CloseHandle(mark);  // another test took it meanwhile
  }
  throw std::runtime_error("cannot reserve a port: no free port left unreserved");
}

ReservedPort::~ReservedPort() { CloseHandle(mark_); }

namespace {

struct TcpRow {
  uint16_t local_port;
  uint16_t remote_port;
  DWORD state;  // MIB_TCP_STATE
  DWORD owner;  // process id
};

// The raw table GetExtendedTcpTable gives for `family` and `table`; empty
// when it cannot be read.
std::vector<char> ExtendedTcpTable(ULONG family, TCP_TABLE_CLASS table) {
  std::vector<char> buffer;
  DWORD size = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {  // the table may grow between calls
    const DWORD result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                             family, table, 0);
    if (result == NO_ERROR) return buffer;
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.resize(size);
  }
  return {};
}

uint16_t PortOf(DWORD network_order) { return ntohs(static_cast<u_short>(network_order)); }

// The IPv4 and IPv6 rows of `table` (one of the TCP_TABLE_OWNER_PID_* kinds).
std::vector<TcpRow> TcpRows(TCP_TABLE_CLASS table) {
  std::vector<TcpRow> rows;
  const std::vector<char> v4 = ExtendedTcpTable(AF_INET, table);
  if (!v4.empty()) {
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& r = t->table[i];
      rows.push_back({PortOf(r.dwLocalPort), PortOf(r.dwRemotePort), r.dwState, r.dwOwningPid});
    }
  }
  const std::vector<char> v6 = ExtendedTcpTable(AF_INET6, table);
  if (!v6.empty()) {
    const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& r = t->table[i];
      rows.push_back({PortOf(r.dwLocalPort), PortOf(r.dwRemotePort), r.dwState, r.dwOwningPid});
    }
  }
  return rows;
}

// A MIB_TCP_STATE as the Linux kernel numbers the state.
int LinuxTcpState(DWORD state) {
  switch (state) {
    case MIB_TCP_STATE_ESTAB:
      return 0x01;
    case MIB_TCP_STATE_SYN_SENT:
      return 0x02;
    case MIB_TCP_STATE_SYN_RCVD:
      return 0x03;
    case MIB_TCP_STATE_FIN_WAIT1:
      return 0x04;
    case MIB_TCP_STATE_FIN_WAIT2:
      return 0x05;
    case MIB_TCP_STATE_TIME_WAIT:
      return 0x06;
    case MIB_TCP_STATE_CLOSE_WAIT:
      return 0x08;
    case MIB_TCP_STATE_LAST_ACK:
      return 0x09;
    case MIB_TCP_STATE_LISTEN:
      return 0x0A;
    case MIB_TCP_STATE_CLOSING:
      return 0x0B;
    default:
      return 0x07;  // closed, or being deleted
  }
}

}  // namespace

std::vector<TcpSocketInfo> TcpSockets() {
  std::vector<TcpSocketInfo> sockets;
  for (const TcpRow& row : TcpRows(TCP_TABLE_OWNER_PID_ALL)) {
    TcpSocketInfo socket;
    socket.local_port = row.local_port;
    socket.remote_port = row.remote_port;
    socket.state = LinuxTcpState(row.state);
    sockets.push_back(socket);  // queues and inode: not in the table
  }
  return sockets;
}

namespace {

// NtQuerySystemInformation's SystemExtendedHandleInformation (class 64).
struct SystemHandleEntry {
  PVOID object;
  ULONG_PTR process_id;
  ULONG_PTR handle_value;
  ULONG granted_access;
  USHORT creator_back_trace_index;
  USHORT object_type_index;
  ULONG handle_attributes;
  ULONG reserved;
};
struct SystemHandles {
  ULONG_PTR count;
  ULONG_PTR reserved;
  SystemHandleEntry handles[1];
};
using NtQuerySystemInformationFunction = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

// The handle values process `pid` holds; empty when they cannot be listed.
std::vector<HANDLE> HandlesOf(DWORD pid) {
  constexpr ULONG kSystemExtendedHandleInformation = 64;
  constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
  const auto query = reinterpret_cast<NtQuerySystemInformationFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return {};
  std::vector<char> buffer(1 << 20);
  LONG status = kInfoLengthMismatch;
  for (int attempt = 0; attempt < 8 && status == kInfoLengthMismatch; ++attempt) {
    ULONG needed = 0;
    status = query(kSystemExtendedHandleInformation, buffer.data(),
                   static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch) buffer.resize(std::max<size_t>(needed, buffer.size()) * 2);
  }
  if (status != 0) return {};
  const auto* all = reinterpret_cast<const SystemHandles*>(buffer.data());
  std::vector<HANDLE> handles;
  for (ULONG_PTR i = 0; i < all->count; ++i) {
    if (all->handles[i].process_id == pid) {
      handles.push_back(reinterpret_cast<HANDLE>(all->handles[i].handle_value));
    }
  }
  return handles;
}

// Whether `handle`, a socket of any process, is bound to `port` and listens.
// Wine's getsockopt takes only sockets made in this process; getsockname
// takes any, and Wine's socket driver tells whether one listens.
bool SocketListensOn(HANDLE handle, uint16_t port) {
  const SOCKET s = reinterpret_cast<SOCKET>(handle);
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  const uint16_t bound = address.ss_family == AF_INET6
                             ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
                             : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  constexpr DWORD kWineGetAcceptConn =
      CTL_CODE(FILE_DEVICE_NETWORK, 219, METHOD_BUFFERED, FILE_ANY_ACCESS);
  int listening = 0;
  DWORD returned = 0;
  return bound == port &&
         DeviceIoControl(handle, kWineGetAcceptConn, nullptr, 0, &listening, sizeof listening,
                         &returned, nullptr) &&
         listening != 0;
}

// One handle asked on a thread of its own: a request on a handle that is no
// socket can wait for good (a console's, whose host is busy reading), and
// such a handle is then taken for no listener. What the thread uses stays
// alive until it ends, which may be at the process's exit.
struct ListenProbe {
  ListenProbe(HANDLE h, uint16_t p) : handle(h), port(p) {}
  const OwnedHandle handle;
  const uint16_t port;
  std::atomic<bool> listens{false};
};

DWORD WINAPI RunListenProbe(void* arg) {
  const std::unique_ptr<std::shared_ptr<ListenProbe>> held(
      static_cast<std::shared_ptr<ListenProbe>*>(arg));
  ListenProbe& probe = **held;
  probe.listens = SocketListensOn(probe.handle.get(), probe.port);
  return 0;
}

bool HandleListensOn(HANDLE handle, uint16_t port) {
  auto* probe = new std::shared_ptr<ListenProbe>(std::make_shared<ListenProbe>(handle, port));
  const std::shared_ptr<ListenProbe> mine = *probe;
  const OwnedHandle thread(CreateThread(nullptr, 0, RunListenProbe, probe, 0, nullptr));
  if (!thread.valid()) {
    delete probe;
    return false;
  }
  constexpr DWORD kProbeWaitMs = 2000;
  return WaitForSingleObject(thread.get(), kProbeWaitMs) == WAIT_OBJECT_0 && mine->listens;
}

// Whether process `pid` holds a handle to a socket listening on `port`: each
// of its handles is duplicated into this process and asked. For Wine 8, whose
// TCP tables name no owner (the listening socket lives in wineserver).
bool HoldsListenerOn(DWORD pid, uint16_t port) {
  const OwnedHandle process(OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid));
  if (!process.valid()) return false;
  StartWinsock();
  for (const HANDLE handle : HandlesOf(pid)) {
    HANDLE copy = nullptr;
    if (DuplicateHandle(process.get(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) &&
        HandleListensOn(copy, port)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool ProcessListensOn(pid_t pid, uint16_t port) {
  if (pid <= 0) return false;
  bool owner_unknown = false;
  for (const TcpRow& row : TcpRows(TCP_TABLE_OWNER_PID_LISTENER)) {
    if (row.local_port != port) continue;
    if (row.owner == static_cast<DWORD>(pid)) return true;
    owner_unknown = owner_unknown || row.owner == 0;
  }
  return owner_unknown && HoldsListenerOn(static_cast<DWORD>(pid), port);
}

namespace {

// Sets the event kqinterface stops on; true when it could.
// Appends `arg` to a command line so that the C runtime's argument splitting
// (and CommandLineToArgvW) gives it back as it is.
void AppendArgument(std::wstring& line, const std::wstring& arg) {
  line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {  // before the closing quote: each one doubled
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {  // before a quote: doubled, and the quote escaped
      line.append(backslashes * 2 + 1, L'\\');
    } else {  // elsewhere they stand for themselves
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

// The name of an environment entry. Names of the per-drive entries
// ("=C:=C:\dir") start with '='.
std::wstring_view VariableName(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

int CompareNames(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE);
}

// This process's environment with `extra` entries added, each replacing a
// variable of the same name (regardless of case), as a block for
// CreateProcessW: sorted by name, each entry ended by a zero, then a zero.
std::wstring ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::wstring> entries;
  for (const std::string& entry : extra) entries.push_back(platform::WideName(entry));
  const size_t added = entries.size();
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const bool replaced = std::any_of(
          entries.begin(), entries.begin() + static_cast<long>(added), [&](const std::wstring& e) {
            return CompareNames(VariableName(e), VariableName(entry)) == CSTR_EQUAL;
          });
      if (!replaced) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::wstring& a, const std::wstring& b) {
                     return CompareNames(VariableName(a), VariableName(b)) == CSTR_LESS_THAN;
                   });
  std::wstring environment;
  for (const std::wstring& entry : entries) environment += entry + L'\0';
  if (environment.empty()) environment += L'\0';
  return environment + L'\0';
}

// An inheritable handle to `path` (opened as CreateFileW does with these).
HANDLE OpenInheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
  std::wstring application = platform::WideName(program);
  std::replace(application.begin(), application.end(), L'/', L'\\');
  // The program name is split off by other rules: everything between the
  // quotes, which a path cannot hold.
  std::wstring command_line = L"\"" + application + L"\"";
  for (const std::string& arg : args) AppendArgument(command_line, platform::WideName(arg));
  std::wstring environment = ChildEnvironment(env);

  // Inheritable, but handed to this child only: the handle list below.
  const OwnedHandle input(OpenInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
  const OwnedHandle output(
      OpenInheritable(platform::WideName(files_.File("stdout")), GENERIC_WRITE, CREATE_ALWAYS));
  const OwnedHandle error(
      OpenInheritable(platform::WideName(files_.File("stderr")), GENERIC_WRITE, CREATE_ALWAYS));
  if (!input.valid() || !output.valid() || !error.valid()) {
    throw std::runtime_error(
        ErrorText("cannot start " + program + ": no capture files", GetLastError()));
  }
  HANDLE inherited[] = {input.get(), output.get(), error.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    throw std::runtime_error(ErrorText("cannot start " + program, GetLastError()));
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = error.get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION started{};
  const bool ok =
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                sizeof inherited, nullptr, nullptr) &&
      CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                     environment.data(), nullptr, &startup.StartupInfo, &started);
  const DWORD failure = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!ok) throw std::runtime_error(ErrorText("cannot start " + program, failure));
  CloseHandle(started.hThread);
  handle_ = started.hProcess;
  pid_ = static_cast<pid_t>(started.dwProcessId);
}

Process::~Process() {
  if (handle_ == nullptr) return;
  if (!exited_) {
    TerminateProcess(handle_, 128 + SIGKILL);
    WaitForSingleObject(handle_, INFINITE);
  }
  CloseHandle(handle_);
}

void Process::Signal(int signal_number) {
  if (exited_) return;
  if ((signal_number == SIGTERM || signal_number == SIGINT) && platform::SendStopRequest(pid_))
    return;
  TerminateProcess(handle_, static_cast<UINT>(128 + signal_number));
}

std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
  if (!exited_) {
    const auto wait = std::clamp<long long>(limit.count(), 0, INFINITE - 1);
    if (WaitForSingleObject(handle_, static_cast<DWORD>(wait)) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(handle_, &code);
    exited_ = true;
    exit_code_ = static_cast<int>(code);
  }
  return exit_code_;
}

}  // namespace kq::test

#endif  // _WIN32
