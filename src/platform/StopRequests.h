// Requests from outside the program to stop in order: SIGINT and SIGTERM on
// Linux; on Windows Ctrl+C, Ctrl+Break, closing the console window, logging
// off and shutting down, the service's stop control (through Request), and
// the event "Local\kqinterface-stop-<pid>" (SendStopRequest), which a
// program without a console can be stopped with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kq::platform {

// Linux: SIGINT and SIGTERM are taken by design in one place, and so is
// SIGHUP, the reload request (ReloadRequests.h). Every program that watches
// them calls BlockStopSignals first in main(), before any thread exists, so
// that every thread blocks all three; a StopRequests instance then takes the
// stop signals on its own thread from a signal descriptor, a ReloadRequests
// instance SIGHUP. No signal handler runs, on any thread. While no instance
// exists, the signals wait (a program about to serve takes them with its
// instance; one that ends first ends normally).
void BlockStopSignals();

class StopRequests {
 public:
  // Takes over the stop requests of the process until destruction: from
  // now on they no longer end it. `on_request` is called on a thread of the
  // instance's own for each request, with its name ("SIGTERM", "Ctrl+C",
  // ...); it must return soon. At most one instance exists at a time
  // (std::logic_error otherwise); std::runtime_error when the requests
  // cannot be caught.
  //
  // Linux: a signal that came while no instance existed is delivered at
  // once. std::logic_error when the calling thread does not block SIGINT
  // and SIGTERM (BlockStopSignals was not called first in main).
  //
  // Windows: closing the console, logging off and shutting down end the
  // process once the handler returns; the handler waits for this object's
  // destruction first (at most the system's few seconds).
  explicit StopRequests(std::function<void(const std::string& name)> on_request);

  // Stops taking the requests. Windows: the console's events get the
  // system's default handling again. Linux: the signals wait for the next
  // instance.
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // Delivers a request named `name` to the instance. Windows: a request
  // made while there is none goes to the next instance; Linux: it is
  // dropped. Any thread; not from a signal handler.
  static void Request(const std::string& name);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The stop requests as the usage text names them.
#ifdef _WIN32
inline constexpr const char* kStopRequestNames = "Ctrl+C, Ctrl+Break or a service stop";
#else
inline constexpr const char* kStopRequestNames = "SIGINT or SIGTERM";
#endif

// Asks process `pid` to stop in order: SIGTERM on Linux, the process's stop
// event on Windows. False when it cannot be asked (no such process, or it
// does not listen).
bool SendStopRequest(int64_t pid);

}  // namespace kq::platform
