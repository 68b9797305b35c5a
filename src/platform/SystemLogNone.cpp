// A build without a system log (Linux without libsystemd): SystemLog=1 is
// reported, never followed.
#include "platform/SystemLog.h"

namespace kq::platform {

std::unique_ptr<SystemLog> OpenSystemLog() { return nullptr; }

std::string SystemLogProblem() {
  return "this build has no system log (it was built without libsystemd): no entry is written";
}

}  // namespace kq::platform
