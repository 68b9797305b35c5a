// The window's start and stop steps around the request listener.
#include <stdexcept>
#include <string>

#include "net/RequestListener.h"

namespace kq {

void StartListener(TRequestListener& listener, int32_t port, Utf8View start_message,
                   TInfoView& view) {
  // Shown first, so that it stands even when activation fails.
  view.AddLine(start_message);
  // Port 0 would listen on a port chosen by the system: refused like any
  // other number outside the range.
  if (port < 1 || port > 65535) {
    throw std::runtime_error("Invalid port number " + std::to_string(port));
  }
  listener.Activate(static_cast<uint16_t>(port));
}

void StopListener(TRequestListener& listener, TInfoView& view) {
  listener.Deactivate();
  view.AddLine(kStopMessage);
}

}  // namespace kq
