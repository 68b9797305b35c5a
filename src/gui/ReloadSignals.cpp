/*
 * Turns reload callbacks, which arrive on the requests' thread, into one queued DeliverPending
 * call on this object's thread. pending_ under mutex_ merges requests: a callback that finds it
 * already set posts nothing. The file-local instance pointer allows only one object at a time.
 */
#include "gui/ReloadSignals.h"

#include <QMetaObject>
#include <stdexcept>

#include "platform/ReloadRequests.h"

namespace kq::gui {

namespace {

TReloadSignals* instance = nullptr;

}  // namespace

TReloadSignals::TReloadSignals(QObject* parent) : QObject(parent) {
  if (instance != nullptr) throw std::logic_error("reload signals are already watched");
  requests_ = std::make_unique<platform::ReloadRequests>([this](const std::string&) {
    {
      MutexLock lock(&mutex_);
      if (pending_) return;  // the call already queued reads the file as it is then
      pending_ = true;
    }
    QMetaObject::invokeMethod(this, "DeliverPending", Qt::QueuedConnection);
  });
  instance = this;
}

TReloadSignals::~TReloadSignals() {
  // Reset first, so no callback can post to this object after it is gone.
  requests_.reset();
  instance = nullptr;
}

TReloadSignals* TReloadSignals::Instance() { return instance; }

void TReloadSignals::DeliverPending() {
  {
    MutexLock lock(&mutex_);
    if (!pending_) return;
    pending_ = false;
  }
  emit Received();
}

}  // namespace kq::gui
