// Stop requests from outside (SIGINT and SIGTERM; on Windows Ctrl+C,
// Ctrl+Break, closing the console and the stop event) delivered on the
// user-interface thread.
#pragma once

#include <QObject>
#include <memory>

namespace kq::platform {
class StopRequests;
}

namespace kq::gui {

// While an instance exists, stop requests no longer end the process: each
// one emits Received on the thread that created the instance (through its
// event loop). At most one instance exists at a time; destruction hands the
// requests back to the system's default handling.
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
  std::unique_ptr<platform::StopRequests> requests_;
  bool arrived_ = false;
};

}  // namespace kq::gui
