/*
 * Sets and removes this process's environment variables with _putenv_s on Windows and with setenv
 * and unsetenv elsewhere.
 */
#include "support/Environment.h"

#include <cstdlib>

namespace kq::test {

#ifdef _WIN32
void SetEnv(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable.
void UnsetEnv(const std::string& name) { _putenv_s(name.c_str(), ""); }
#else
// The final 1 makes setenv replace a value already set.
void SetEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

}  // namespace kq::test
