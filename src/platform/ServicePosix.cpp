#include "platform/Service.h"

namespace kq::platform {

bool ServiceModeAvailable() { return false; }

int RunAsService(const std::string&, const std::function<int()>&, std::string* error) {
  *error = "the service mode is for Windows; on Linux systemd runs the program as it is";
  return -1;
}

}  // namespace kq::platform
