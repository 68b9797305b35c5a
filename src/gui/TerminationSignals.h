// Stop requests from outside (SIGINT and SIGTERM; on Windows Ctrl+C,
// Ctrl+Break, closing the console and the stop event) delivered on the
// user-interface thread.
#pragma once

#include <QObject>
#include <memory>

#include "base/Mutex.h"

namespace kq::platform {
class StopRequests;
}

namespace kq::gui {

// While an instance exists, stop requests no longer end the process: each
// one emits Received on the thread that created the instance (through its
// event loop). At most one instance exists at a time; destruction hands the
// requests back to the system's default handling. Every member is for the
// creating thread only.
class TTerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TTerminationSignals(QObject* parent = nullptr);
  ~TTerminationSignals() override;

  TTerminationSignals(const TTerminationSignals&) = delete;
  TTerminationSignals& operator=(const TTerminationSignals&) = delete;

  // The instance, or null.
  static TTerminationSignals* Instance();

  // True once a request has arrived (also before anyone listened to Received).
  bool Arrived() const { return arrived_; }

 signals:
  void Received();

 private:
  // Emits Received once for each request counted in pending_ since the last
  // call. Called by name through a queued call that the requests' thread
  // posts after counting one.
  Q_INVOKABLE void DeliverPending();

  // The requests' thread counts each request here and then wakes this
  // object's thread with a queued call that carries nothing of ours: the
  // request itself crosses through this mutex, whose ordering
  // ThreadSanitizer sees (Qt's event queue locks with futexes it cannot).
  Mutex mutex_;
  int pending_ GUARDED_BY(mutex_) = 0;
  bool arrived_ = false;
  std::unique_ptr<platform::StopRequests> requests_;
};

}  // namespace kq::gui
