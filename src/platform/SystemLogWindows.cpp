// The Windows Application event log under the source "KavrinQelt": start,
// stop, failures and recoveries, each with its event ID and type; the text
// comes from the message table linked into kqinterface.exe
// (SystemLogMessages.mc), which the installer registers for the source.
#include <windows.h>

#include "SystemLogMessages.h"  // made by windmc from SystemLogMessages.mc
#include "platform/FileNames.h"
#include "platform/SystemError.h"
#include "platform/SystemLog.h"

namespace kq::platform {

namespace {

// The event source, as the installer registers it.
constexpr wchar_t kSource[] = L"KavrinQelt";
constexpr wchar_t kSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\KavrinQelt";

class EventLog final : public SystemLog {
 public:
  explicit EventLog(HANDLE source) : source_(source) {}
  ~EventLog() override { DeregisterEventSource(source_); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  bool TakesRequests() const override { return false; }

  void Write(const SystemLogEntry& entry) override {
    DWORD id = 0;
    switch (entry.event) {
      case SystemLogEvent::kStart:
        id = KQ_MSG_START;
        break;
      case SystemLogEvent::kStop:
        id = KQ_MSG_STOP;
        break;
      case SystemLogEvent::kFailure:
        id = KQ_MSG_FAILURE;
        break;
      case SystemLogEvent::kRecovery:
        id = KQ_MSG_RECOVERY;
        break;
      case SystemLogEvent::kRequest:
        return;  // not made for a flow of entries
    }
    WORD type = EVENTLOG_INFORMATION_TYPE;
    if (entry.level == SystemLogLevel::kError) type = EVENTLOG_ERROR_TYPE;
    if (entry.level == SystemLogLevel::kWarning) type = EVENTLOG_WARNING_TYPE;
    const std::wstring text = WideName(entry.message);
    LPCWSTR strings[] = {text.c_str()};
    // A log that cannot take the entry loses it (the contract).
    ReportEventW(source_, type, 0, id, nullptr, 1, 0, strings, nullptr);
  }

 private:
  const HANDLE source_;
};

}  // namespace

std::unique_ptr<SystemLog> OpenSystemLog() {
  const HANDLE source = RegisterEventSourceW(nullptr, kSource);
  if (source == nullptr) return nullptr;
  return std::make_unique<EventLog>(source);
}

std::string SystemLogProblem() {
  const HANDLE source = RegisterEventSourceW(nullptr, kSource);
  if (source == nullptr) {
    return "the Application event log cannot be opened: " + WindowsErrorText(GetLastError());
  }
  DeregisterEventSource(source);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return "the event source KavrinQelt is not registered (the installer registers it): "
           "Event Viewer shows the entries without their text";
  }
  RegCloseKey(key);
  return "";
}

}  // namespace kq::platform
