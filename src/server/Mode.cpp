/*
 * Defaults for the modes: LoadModule refuses with std::logic_error, and CloseDevice does nothing.
 */
#include "server/Mode.h"

#include <stdexcept>

namespace kq {

TMode::~TMode() = default;

std::shared_ptr<TDeviceModule> TMode::LoadModule(const std::string&) const {
  throw std::logic_error(std::string("mode '") + Name() + "' takes no device module");
}

void TMode::CloseDevice(std::chrono::milliseconds, TLogFile&) {}

}  // namespace kq
