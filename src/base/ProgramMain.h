// The outermost frame of every program's main() and of every thread that
// runs a program's work (the Windows service's).
#pragma once

#include <cstdio>
#include <exception>

namespace kq {

// Runs `body` and returns its exit code. Whatever escapes it (a code-page
// converter that cannot be made, a file that cannot be opened, memory
// exhausted) is printed as one line "<program>: <what>" on standard error
// and gives exit code 1, instead of the runtime's abort.
template <typename Body>
int RunProgram(const char* program, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unknown error\n", program);
  }
  return 1;
}

}  // namespace kq
