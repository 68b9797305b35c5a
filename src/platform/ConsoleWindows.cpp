#include <windows.h>

#include "platform/Console.h"

namespace kq::platform {

void UseUtf8Console() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace kq::platform
