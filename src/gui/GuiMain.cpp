#include "gui/GuiMain.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "gui/ApplicationError.h"
#include "gui/GuiSetup.h"
#include "gui/MainForm.h"
#include "gui/ReloadSignals.h"
#include "gui/TerminationSignals.h"
#include "gui/WindowDialogs.h"

namespace kq::gui {

namespace {

constexpr const char* kHeadlessHint = "use --headless to run the server without a window";

bool DisplayConfigured() {
#ifdef Q_OS_WIN
  return true;  // the desktop is always there
#else
  return !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#endif
}

// While the application object is being created, Qt's messages are held
// back: when the display cannot be opened, Qt ends with a fatal message after
// several lines of its own, and the operator gets one line of ours instead.
struct HeldMessage {
  QtMsgType type;
  QString text;       // the message alone
  QString formatted;  // as Qt would have printed it
};
QList<HeldMessage>* held_messages = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    QString reason = text.section(QLatin1Char('\n'), 0, 0);
    for (const HeldMessage& held : *held_messages) {
      if (held.type == QtWarningMsg || held.type == QtCriticalMsg) {
        reason = held.text;
        break;
      }
    }
    std::fprintf(stderr, "kqinterface: the display cannot be used (%s); %s\n",
                 reason.simplified().toUtf8().constData(), kHeadlessHint);
    std::fflush(stderr);
    std::_Exit(2);
  }
  held_messages->append({type, text, qFormatLogMessage(type, context, text)});
}

}  // namespace

int RunGui(int argc, char** argv, const StartupOptions& options, std::unique_ptr<TMode> mode) {
  if (!DisplayConfigured()) {
    std::fprintf(stderr, "kqinterface: no display (DISPLAY is not set); %s\n", kHeadlessHint);
    return 2;
  }

  QList<HeldMessage> held;
  held_messages = &held;
  const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
  QApplication application(argc, argv);
  qInstallMessageHandler(previous);
  held_messages = nullptr;
  for (const HeldMessage& message : held) {
    std::fprintf(stderr, "%s\n", message.formatted.toUtf8().constData());
  }

  SetUpApplication();
  // The run ends when RunMainWindow returns, not when a window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  TTerminationSignals termination;
  TReloadSignals reloads;
  try {
    TWindowDialogs dialogs;
    TServerProcess process(options, &dialogs, std::move(mode));
    RunMainWindow(process, dialogs);
  } catch (const std::exception& error) {
    ShowApplicationError(error);
    return 1;
  }
  return 0;
}

}  // namespace kq::gui
