/*
 * Linux needs neither console step, so both functions are empty.
 */
#include "platform/Console.h"

namespace kq::platform {

void UseParentConsole() {}

void UseUtf8Output() {}

}  // namespace kq::platform
