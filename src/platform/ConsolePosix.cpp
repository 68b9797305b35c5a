#include "platform/Console.h"

namespace kq::platform {

void UseUtf8Output() {}

}  // namespace kq::platform
