#include <windows.h>

#include "platform/FileNames.h"
#include "platform/ReloadRequests.h"
#include "platform/Service.h"
#include "platform/StopRequests.h"
#include "platform/SystemError.h"

namespace kq::platform {

namespace {

// What the service's threads share: ServiceMain runs on a thread of the
// dispatcher's, the control handler on the dispatcher's own (main) thread.
std::wstring service_name;
const std::function<int()>* service_run = nullptr;
int service_result = 0;
SERVICE_STATUS_HANDLE status_handle = nullptr;

void Report(DWORD state, DWORD exit_code = NO_ERROR) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING
          ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE
          : 0;
  if (exit_code != NO_ERROR) {
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exit_code;
  }
  // A stop waits for the requests under way: ask the manager for time.
  status.dwWaitHint = state == SERVICE_STOP_PENDING || state == SERVICE_START_PENDING ? 30000 : 0;
  SetServiceStatus(status_handle, &status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING);
      StopRequests::Request("service stop");
      return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:
      ReloadRequests::Request("service paramchange");
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  status_handle = RegisterServiceCtrlHandlerExW(service_name.c_str(), OnControl, nullptr);
  if (status_handle == nullptr) return;
  Report(SERVICE_RUNNING);
  service_result = (*service_run)();
  Report(SERVICE_STOPPED, static_cast<DWORD>(service_result));
}

}  // namespace

bool ServiceModeAvailable() { return true; }

int RunAsService(const std::string& name, const std::function<int()>& run, std::string* error) {
  service_name = WideName(name);
  service_run = &run;
  SERVICE_TABLE_ENTRYW table[] = {{service_name.data(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    const DWORD code = GetLastError();
    *error = code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                 ? "not started by the Service Control Manager (install the service with sc.exe)"
                 : WindowsErrorText(code);
    return -1;
  }
  return service_result;
}

}  // namespace kq::platform
