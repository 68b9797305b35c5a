// Requests from outside the program to re-read its settings while it
// serves: SIGHUP on Linux (systemctl reload, kill -HUP); on Windows the
// service's parameter-change control (sc control SERVICE paramchange),
// delivered through Request.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kq::platform {

class ReloadRequests {
 public:
  // Takes over the reload requests of the process until destruction.
  // `on_request` is called on another thread than the caller's for each
  // request, with its name ("SIGHUP", "service paramchange"); it must
  // return soon. At most one instance exists at a time (std::logic_error
  // otherwise); std::runtime_error when the requests cannot be caught.
  //
  // Linux: SIGHUP is taken from a signal descriptor on a thread of the
  // instance's own; no handler runs. BlockStopSignals (StopRequests.h)
  // blocks it in every thread from the start of main(): std::logic_error
  // when the calling thread does not block it. A SIGHUP that came while no
  // instance existed is delivered at once; while none exists, it waits.
  //
  // Windows: the callback runs on the thread that calls Request.
  explicit ReloadRequests(std::function<void(const std::string& name)> on_request);

  // Stops taking the requests; no callback runs once it returns.
  ~ReloadRequests();
  ReloadRequests(const ReloadRequests&) = delete;
  ReloadRequests& operator=(const ReloadRequests&) = delete;

  // Delivers a request named `name` to the instance; dropped when there is
  // none (the settings are read at start-up anyway). Any thread; not from a
  // signal handler.
  static void Request(const std::string& name);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kq::platform
