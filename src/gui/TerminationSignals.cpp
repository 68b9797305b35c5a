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
  // The requests arrive on a thread of their own; the queued call brings
  // each one to this object's thread.
  requests_ = std::make_unique<platform::StopRequests>([this](const std::string&) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          arrived_ = true;
          emit Received();
        },
        Qt::QueuedConnection);
  });
  instance = this;
}

TTerminationSignals::~TTerminationSignals() {
  // Stops the requests' thread before this object goes away.
  requests_.reset();
  instance = nullptr;
}

TTerminationSignals* TTerminationSignals::Instance() { return instance; }

}  // namespace kq::gui
