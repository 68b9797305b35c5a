// Setting this process's environment in tests, on Linux and Windows alike
// (Windows has no setenv). Children started later inherit it, and libraries
// loaded in this process read it with getenv.
#pragma once

#include <string>

namespace kq::test {

void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

}  // namespace kq::test
