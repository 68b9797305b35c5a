// kqinterface's windowed run as a program: no display, and an orderly stop
// on SIGTERM (on Windows, on its stop event).
#include <QtTest>
#include <chrono>
#include <thread>

#include "GuiTestSupport.h"
#include "GuiTests.h"

namespace kq::gui::test {

class ProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (!kq::test::FileExists(kq::test::BinaryPath("kqinterface"))) {
      QSKIP("kqinterface is not built");
    }
  }

  void noDisplay_data() {
    QTest::addColumn<QStringList>("env");
    QTest::newRow("nothing set") << QStringList();
    QTest::newRow("X server not running") << QStringList({"DISPLAY=:93"});
  }
  // Without a usable display: one line suggesting --headless, exit code 2.
  void noDisplay() {
#ifdef _WIN32
    QSKIP("Windows always has a desktop to show the window on");
#endif
    QFETCH(QStringList, env);
    kq::test::TempDir dir;
    std::vector<std::string> args = {"-u", "DISPLAY",        "-u", "WAYLAND_DISPLAY",
                                     "-u", "QT_QPA_PLATFORM"};
    for (const QString& entry : env) args.push_back(entry.toStdString());
    args.insert(args.end(), {kq::test::BinaryPath("kqinterface"), "--data-dir", dir.path()});
    const kq::test::RunResult result = kq::test::Run("/usr/bin/env", args);
    QCOMPARE(result.exit_code, 2);
    const QStringList lines = QString::fromStdString(result.err).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains("--headless"), qPrintable(lines[0]));
  }

  // The window serves until SIGTERM, then stops in order with exit code 0;
  // the signal is taken by one thread alone.
  void stopsOnSigterm() {
    kq::test::TempDir dir;
    // Another test may take the port first (the window then shows the bind
    // error and serves nothing): another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const uint16_t port = kq::test::FreePort();
      kq::test::WriteOptionIni(dir.path(), port);
      kq::test::Process server(kq::test::BinaryPath("kqinterface"),
                               {"--data-dir", dir.path(), "--reader", "sim"},
                               {std::string("QT_QPA_PLATFORM=") + kTestPlatform});
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!kq::test::ProcessListensOn(server.pid(), port) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const bool listening = kq::test::ProcessListensOn(server.pid(), port);
#ifndef _WIN32
      // Qt's threads too block the signal: only the stop requests' thread
      // takes it.
      const std::vector<std::string> takers = kq::test::StopSignalTakers(server.pid());
      QVERIFY2(takers.empty(), takers.empty() ? "" : takers.front().c_str());
#endif
      server.Signal(SIGTERM);
      const std::optional<int> code = server.Wait();
      if (!listening) continue;
      QCOMPARE(code, std::optional<int>(0));
      QVERIFY(!kq::test::PortAcceptsConnections(port));
      return;
    }
    QFAIL("the window never listened on a port of its own");
  }

  // SIGHUP reloads the settings on the window's thread while it serves: a
  // changed allow-list refuses the client it allowed, and the reload is
  // logged; SIGTERM still stops it in order.
  void reloadsOnSighup() {
#ifdef _WIN32
    QSKIP("no SIGHUP on Windows (the service's paramchange control reloads there)");
#else
    kq::test::TempDir dir;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const uint16_t port = kq::test::FreePort();
      kq::test::WriteOptionIni(dir.path(), port);
      kq::test::Process server(kq::test::BinaryPath("kqinterface"),
                               {"--data-dir", dir.path(), "--reader", "sim"},
                               {std::string("QT_QPA_PLATFORM=") + kTestPlatform});
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!kq::test::ProcessListensOn(server.pid(), port) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!kq::test::ProcessListensOn(server.pid(), port)) {
        server.Signal(SIGTERM);
        server.Wait();
        continue;
      }
      kq::test::WriteOptionIni(dir.path(), port, "AllowedClients=127.0.0.2\r\n");
      server.Signal(SIGHUP);
      QVERIFY(kq::test::WaitForLogEntry(dir.path(),
                                        "重新读取 Option.ini：已生效：AllowedClients=127.0.0.2"));
      const kq::test::Reply refused = kq::test::Request(port, "<any/>");
      QVERIFY(refused.closed);
      QCOMPARE(refused.bytes, std::string());
      server.Signal(SIGTERM);
      QCOMPARE(server.Wait(), std::optional<int>(0));
      return;
    }
    QFAIL("the window never listened on a port of its own");
#endif
  }
};

int RunProgramTests(int argc, char** argv) {
  ProgramTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace kq::gui::test

#include "ProgramTest.moc"
