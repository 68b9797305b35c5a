#include "shell/InterfaceMode.h"

namespace kq {

std::atomic<int32_t> InterfaceMode{0};

}  // namespace kq
