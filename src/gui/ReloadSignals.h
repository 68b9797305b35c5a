// Reload requests from outside (SIGHUP; on Windows the service's
// parameter-change control) delivered on the user-interface thread.
#pragma once

#include <QObject>
#include <memory>

#include "base/Mutex.h"

namespace kq::platform {
class ReloadRequests;
}

namespace kq::gui {

// While an instance exists, reload requests no longer end the process: they
// emit Received on the thread that created the instance (through its event
// loop), once for any number that came while that thread was busy. At most
// one instance exists at a time. Every member is for the creating thread
// only.
class TReloadSignals : public QObject {
  Q_OBJECT

 public:
  explicit TReloadSignals(QObject* parent = nullptr);
  ~TReloadSignals() override;

  TReloadSignals(const TReloadSignals&) = delete;
  TReloadSignals& operator=(const TReloadSignals&) = delete;

  // The instance, or null.
  static TReloadSignals* Instance();

 signals:
  void Received();

 private:
  // Emits Received once when a request came since the last call. Called by
  // name through a queued call that the requests' thread posts.
  Q_INVOKABLE void DeliverPending();

  // The request crosses through this mutex (see TTerminationSignals).
  Mutex mutex_;
  bool pending_ GUARDED_BY(mutex_) = false;
  std::unique_ptr<platform::ReloadRequests> requests_;
};

}  // namespace kq::gui
