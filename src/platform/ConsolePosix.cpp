#include "platform/Console.h"

namespace kq::platform {

void UseUtf8Console() {}

}  // namespace kq::platform
