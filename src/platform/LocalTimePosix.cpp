#include "platform/LocalTime.h"

namespace kq::platform {

bool LocalTime(std::time_t moment, std::tm* local) {
  return localtime_r(&moment, local) != nullptr;
}

}  // namespace kq::platform
