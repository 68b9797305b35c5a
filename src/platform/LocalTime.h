// The broken-down local time of a moment, safe from any thread
// (localtime_r; localtime_s on Windows). False when it cannot be given.
#pragma once

#include <ctime>

namespace kq::platform {

bool LocalTime(std::time_t moment, std::tm* local);

}  // namespace kq::platform
