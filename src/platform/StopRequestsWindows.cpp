#include <windows.h>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/FileNames.h"
#include "platform/StopRequests.h"

namespace kq::platform {

namespace {

std::wstring StopEventName(DWORD pid) { return L"Local\\kqinterface-stop-" + std::to_wstring(pid); }

// The instance's queue of requests, read by its thread.
std::mutex instance_mutex;
bool instance_exists = false;
std::deque<std::string> pending;  // under instance_mutex
HANDLE wake = nullptr;            // set when `pending` gains a request or at the end
HANDLE stop_event = nullptr;      // the event SendStopRequest sets
HANDLE finished = nullptr;        // set by the destructor, for the console handler

// A request made while there is no instance waits for the next one (a
// service's stop arriving while the server starts).
void Deliver(const std::string& name) {
  std::lock_guard lock(instance_mutex);
  pending.push_back(name);
  if (instance_exists) SetEvent(wake);
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      Deliver("Ctrl+C");
      return TRUE;
    case CTRL_BREAK_EVENT:
      Deliver("Ctrl+Break");
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      Deliver(type == CTRL_CLOSE_EVENT    ? "console closed"
              : type == CTRL_LOGOFF_EVENT ? "log-off"
                                          : "shutdown");
      // The process ends when this returns: give the program its stop first.
      HANDLE done = nullptr;
      {
        std::lock_guard lock(instance_mutex);
        done = finished;
      }
      if (done != nullptr) WaitForSingleObject(done, INFINITE);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

// Windows has no signals to block: its requests come through the console
// handler, the stop event and Request.
void BlockStopSignals() {}

struct StopRequests::State {
  std::thread reader;
};

StopRequests::StopRequests(std::function<void(const std::string&)> on_request)
    : state_(std::make_unique<State>()) {
  {
    std::lock_guard lock(instance_mutex);
    if (instance_exists) throw std::logic_error("stop requests are already watched");
    wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stop_event = CreateEventW(nullptr, FALSE, FALSE, StopEventName(GetCurrentProcessId()).c_str());
    if (wake == nullptr || finished == nullptr || stop_event == nullptr) {
      for (HANDLE* handle : {&wake, &finished, &stop_event}) {
        if (*handle != nullptr) CloseHandle(*handle);
        *handle = nullptr;
      }
      throw std::runtime_error("Unable to create the stop events");
    }
    instance_exists = true;
    if (!pending.empty()) SetEvent(wake);
  }
  state_->reader = std::thread([on_request = std::move(on_request)] {
    const HANDLE events[2] = {wake, stop_event};
    for (;;) {
      const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (which == WAIT_OBJECT_0 + 1) {
        on_request("stop event");
        continue;
      }
      if (which != WAIT_OBJECT_0) return;
      std::deque<std::string> names;
      {
        std::lock_guard lock(instance_mutex);
        if (!instance_exists) return;
        names.swap(pending);
      }
      for (const std::string& name : names) on_request(name);
    }
  });
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopRequests::~StopRequests() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  {
    std::lock_guard lock(instance_mutex);
    instance_exists = false;
    pending.clear();
    SetEvent(wake);
  }
  state_->reader.join();
  std::lock_guard lock(instance_mutex);
  // A console handler still waiting lets the process end now.
  SetEvent(finished);
  CloseHandle(wake);
  CloseHandle(stop_event);
  wake = stop_event = nullptr;
  // `finished` stays open: a console handler may still wait on it.
  finished = nullptr;
}

void StopRequests::Request(const std::string& name) { Deliver(name); }

bool SendStopRequest(int64_t pid) {
  if (pid <= 0) return false;
  HANDLE event =
      OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName(static_cast<DWORD>(pid)).c_str());
  if (event == nullptr) return false;
  const bool set = SetEvent(event) != 0;
  CloseHandle(event);
  return set;
}

}  // namespace kq::platform
