// How errors travel in this program, and the text of a nested error.
//
// The platform layer (platform/) reports a failure by its result (false, an
// empty optional, -1) and leaves errno or the system's error code; it never
// throws. Expected outcomes that a caller handles are results too: a card, a
// device or a record store that fails gives false or an empty value, and the
// layer that detects the failure writes it once to the operation log; a file
// helper may hand its reason back through a `std::string* error` parameter.
// The core throws std::runtime_error, one line meant for the operator, when a
// command or the start-up cannot go on (settings that cannot be saved, a
// listener that cannot start, a device module that cannot be loaded); the
// reason from the layer below rides along as the nested exception
// (std::throw_with_nested). Nothing a request does throws to the listener on
// purpose; what still escapes a handler is logged once by the listener, with
// its text, and the connection is closed unanswered. Every program's main()
// and the service's thread run inside RunProgram (ProgramMain.h), which
// prints "<program>: <what>" and exits 1; the window runs every command
// through Guarded, which shows the error box. A catch that swallows is only
// for destructors and for these outer frames.
#pragma once

#include <exception>
#include <string>

namespace kq {

// The texts of the exceptions nested in `error` (std::throw_with_nested),
// outermost first, one per line; empty when nothing is nested.
inline std::string NestedReasons(const std::exception& error) {
  std::string reasons;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& nested) {
    reasons = nested.what();
    const std::string deeper = NestedReasons(nested);
    if (!deeper.empty()) reasons += "\n" + deeper;
  } catch (...) {
    reasons = "unknown error";
  }
  return reasons;
}

}  // namespace kq
