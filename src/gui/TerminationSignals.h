// SIGINT and SIGTERM delivered on the user-interface thread.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace kq::gui {

// While an instance exists, SIGINT and SIGTERM no longer end the process:
// the signal handler writes the signal's number into a pipe, and a
// QSocketNotifier on the pipe emits Received on the thread that created the
// instance. At most one instance exists at a time; destruction restores the
// previous handlers.
class TTerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TTerminationSignals(QObject* parent = nullptr);
  ~TTerminationSignals() override;

  TTerminationSignals(const TTerminationSignals&) = delete;
  TTerminationSignals& operator=(const TTerminationSignals&) = delete;

  // The instance, or null.
  static TTerminationSignals* Instance();

  // True once a signal has arrived (also before anyone listened to Received).
  bool Arrived() const { return arrived_; }

 signals:
  void Received(int signal_number);

 private:
  void Drain();

  QSocketNotifier* notifier_;
  bool arrived_ = false;
};

}  // namespace kq::gui
