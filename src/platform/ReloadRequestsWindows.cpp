#include <mutex>
#include <stdexcept>

#include "platform/ReloadRequests.h"

namespace kq::platform {

namespace {

// The instance's callback, called under the lock so that none runs once the
// instance is gone.
std::mutex instance_mutex;
bool instance_exists = false;                           // under instance_mutex
std::function<void(const std::string&)> instance_call;  // under instance_mutex

}  // namespace

struct ReloadRequests::State {};

ReloadRequests::ReloadRequests(std::function<void(const std::string&)> on_request)
    : state_(std::make_unique<State>()) {
  std::lock_guard lock(instance_mutex);
  if (instance_exists) throw std::logic_error("reload requests are already watched");
  instance_call = std::move(on_request);
  instance_exists = true;
}

ReloadRequests::~ReloadRequests() {
  std::lock_guard lock(instance_mutex);
  instance_call = nullptr;
  instance_exists = false;
}

void ReloadRequests::Request(const std::string& name) {
  std::lock_guard lock(instance_mutex);
  if (instance_exists && instance_call) instance_call(name);
}

}  // namespace kq::platform
