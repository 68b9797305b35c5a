// kqinterface as a Windows service: installed, started, asked over TCP,
// told to reload its settings, stopped and removed through the Service
// Control Manager, as sc.exe does.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/FileNames.h"
#include "support/MemberRequests.h"
#include "support/TestSupport.h"

namespace kq::test {
namespace {

using namespace std::chrono_literals;

// Closes a service handle on the way out.
struct ServiceHandle {
  SC_HANDLE handle;
  ~ServiceHandle() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
};

// Asks the manager until the service is in `state`; false when `limit` ran
// out first. The manager raises no event a test could wait on here.
bool ReachesState(SC_HANDLE service, DWORD state, SERVICE_STATUS* status,
                  std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!QueryServiceStatus(service, status)) return false;
    if (status->dwCurrentState == state) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// Starts the service; false, with the reason in `*error`, when it cannot.
// The manager answers ERROR_SERVICE_DATABASE_LOCKED while it is busy with
// the system's own services (just after Wine has started): that is tried
// again until `limit` runs out.
bool Start(SC_HANDLE service, DWORD* error, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (StartServiceW(service, 0, nullptr)) return true;
    *error = GetLastError();
    if (*error != ERROR_SERVICE_DATABASE_LOCKED) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// Held by each test here for its whole run, across processes (ctest runs
// tests side by side). Wine hands the control pipe of the service it is
// starting to any process that asks for one, so a process started with
// --service outside the manager would take the other test's service.
class ServiceTestLock {
 public:
  ServiceTestLock() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\kqtest-windows-service")) {
    if (mutex_ != nullptr) WaitForSingleObject(mutex_, INFINITE);
  }
  ~ServiceTestLock() {
    if (mutex_ == nullptr) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  ServiceTestLock(const ServiceTestLock&) = delete;
  ServiceTestLock& operator=(const ServiceTestLock&) = delete;

 private:
  HANDLE mutex_;
};

std::wstring Quoted(const std::string& utf8) { return L"\"" + platform::WideName(utf8) + L"\""; }

TEST(WindowsServiceTest, ServesBetweenStartAndAnOrderlyStop) {
  const ServiceTestLock lock;
  TempDir dir;
  const uint16_t port = FreePort();
  WriteOptionIni(dir.path(), port);
  ASSERT_EQ(test::Run(BinaryPath("kqcard"), {"new", dir.File("SimCard.mfd")}).exit_code, 0);

  ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
  ASSERT_NE(manager.handle, nullptr) << GetLastError();
  const std::wstring name = L"kqtest-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring command = Quoted(BinaryPath("kqinterface")) +
                               L" --service --reader sim --data-dir " + Quoted(dir.path());
  ServiceHandle service{CreateServiceW(manager.handle, name.c_str(), name.c_str(),
                                       SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                       nullptr, nullptr, nullptr, nullptr, nullptr)};
  ASSERT_NE(service.handle, nullptr) << GetLastError();
  struct Removal {
    SC_HANDLE service;
    ~Removal() { DeleteService(service); }
  } removal{service.handle};

  DWORD error = 0;
  ASSERT_TRUE(Start(service.handle, &error)) << error;
  SERVICE_STATUS status{};
  ASSERT_TRUE(ReachesState(service.handle, SERVICE_RUNNING, &status)) << status.dwCurrentState;
  // Running is reported before the listener opens: wait for the port.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!PortAcceptsConnections(port) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(SendMemberRequest(port, WriteMemberCardLine("8001")).code, "200");
  EXPECT_EQ(SendMemberRequest(port, ReadMemberCardLine()).card_no, "8001");

  // The parameter-change control (sc.exe control NAME paramchange) re-reads
  // Option.ini while serving.
  WriteOptionIni(dir.path(), port, "LogKeepDays=3\r\n");
  ASSERT_TRUE(ControlService(service.handle, SERVICE_CONTROL_PARAMCHANGE, &status))
      << GetLastError();
  EXPECT_TRUE(WaitForLogEntry(dir.path(), "重新读取 Option.ini：已生效：LogKeepDays=3"));
  EXPECT_EQ(SendMemberRequest(port, ReadMemberCardLine()).card_no, "8001");

  ASSERT_TRUE(ControlService(service.handle, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  ASSERT_TRUE(ReachesState(service.handle, SERVICE_STOPPED, &status)) << status.dwCurrentState;
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
  EXPECT_FALSE(PortAcceptsConnections(port));
  EXPECT_TRUE(Logged(dir.path(), "写卡成功,卡号为:8001"));
}

TEST(WindowsServiceTest, ServiceModeOutsideTheManagerSaysSoAndExitsTwo) {
  const ServiceTestLock lock;
  TempDir dir;
  const RunResult result =
      test::Run(BinaryPath("kqinterface"), {"--service", "--data-dir", dir.path()});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err,
            "kqinterface: --service: not started by the Service Control Manager (install the "
            "service with sc.exe)\n");
}

}  // namespace
}  // namespace kq::test

#endif
