#include "platform/LocalTime.h"

namespace kq::platform {

bool LocalTime(std::time_t moment, std::tm* local) { return localtime_s(local, &moment) == 0; }

}  // namespace kq::platform
