#include "gui/TerminationSignals.h"

#include <QMetaObject>
#include <stdexcept>

#include "platform/StopRequests.h"

namespace kq::gui {

namespace {

TTerminationSignals* instance = nullptr;

}  // namespace

TTerminationSignals::TTerminationSignals(QObject* parent) : QObject(parent) {
  if (instance != nullptr) throw std::logic_error("termination signals are already watched");
  requests_ = std::make_unique<platform::StopRequests>([this](const std::string&) {
    {
      MutexLock lock(&mutex_);
      ++pending_;
    }
    // By name, so that Qt makes and frees the queued call itself; a functor
    // would be built here and read on the other thread behind Qt's locks.
    QMetaObject::invokeMethod(this, "DeliverPending", Qt::QueuedConnection);
  });
  instance = this;
}

TTerminationSignals::~TTerminationSignals() {
  // Stops the requests' thread before this object goes away; a call it
  // queued and nobody delivered goes with the object.
  requests_.reset();
  instance = nullptr;
}

TTerminationSignals* TTerminationSignals::Instance() { return instance; }

void TTerminationSignals::DeliverPending() {
  int count = 0;
  {
    MutexLock lock(&mutex_);
    count = pending_;
    pending_ = 0;
  }
  for (int i = 0; i < count; ++i) {
    arrived_ = true;
    emit Received();
  }
}

}  // namespace kq::gui
