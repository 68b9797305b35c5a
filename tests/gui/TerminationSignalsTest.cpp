// Stop requests handed to the user-interface thread.
#include <QThread>
#include <QtTest>
#include <chrono>
#include <thread>
#include <vector>

#include "GuiTestSupport.h"
#include "GuiTests.h"
#include "gui/TerminationSignals.h"
#include "platform/StopRequests.h"

namespace kq::gui::test {

class TerminationSignalsTest : public QObject {
  Q_OBJECT

 private slots:
  // Requests made at once from several threads, and one from outside among
  // them: each one emits Received once, on the thread that made the instance.
  void eachRequestOnceOnTheUserInterfaceThread() {
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    constexpr int kRequests = kThreads * kEach + 1;
    TTerminationSignals termination;
    int received = 0;
    bool elsewhere = false;
    connect(&termination, &TTerminationSignals::Received, &termination, [&] {
      ++received;
      if (QThread::currentThread() != thread()) elsewhere = true;
    });
    QVERIFY(!termination.Arrived());
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([] {
        for (int i = 0; i < kEach; ++i) platform::StopRequests::Request("test");
      });
    }
    RequestStopFromOutside();
    for (std::thread& sender : senders) sender.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (received < kRequests && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::sendPostedEvents(&termination, QEvent::MetaCall);
      std::this_thread::yield();
    }
    QCoreApplication::sendPostedEvents(&termination, QEvent::MetaCall);
    QCOMPARE(received, kRequests);
    QVERIFY(termination.Arrived());
    QVERIFY(!elsewhere);
  }
};

int RunTerminationSignalsTests(int argc, char** argv) {
  TerminationSignalsTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace kq::gui::test

#include "TerminationSignalsTest.moc"
