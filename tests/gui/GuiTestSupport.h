// Helpers of the window tests: answering modal dialogs and message boxes,
// finding widgets by object name, and a server process on a temporary data
// directory.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/ServerProcess.h"
#include "server/ServingRun.h"
#include "support/TestSupport.h"

namespace kq::gui::test {

// What a message box showed.
struct BoxInfo {
  bool seen = false;
  QString title;
  QString text;
  QString details;  // behind the details button; empty when the box has none
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;  // the buttons' texts, in the box's order
  int width = 0;        // the box's width as shown, in pixels
};

// Answers the modal widgets that the code under test opens, one step for
// each: whenever a modal widget is active and no answer is pending, the next
// step looks at it and returns the answer, which runs from the event loop
// (so a dialog's handler may open its own modal box inside); the next step
// waits until a widget that the answer closed has been destroyed, so the code
// after its modal loop has run. Dialogs are therefore expected to be destroyed
// after closing, as every dialog of the program is. A modal widget
// that no step expects is recorded in Errors() and rejected, so a test never
// hangs on it.
class ModalDriver : public QObject {
 public:
  using Answer = std::function<void()>;
  using Step = std::function<Answer(QWidget* modal)>;

  ModalDriver();
  ~ModalDriver() override;

  ModalDriver& Then(Step step);

  // A message box: records it into `*info`, then presses its OK button.
  ModalDriver& Box(BoxInfo* info);
  // A dialog with objectName `form`: `fill` prepares it, then the child
  // button named `button` is clicked.
  ModalDriver& Dialog(const QString& form, std::function<void(QWidget*)> fill,
                      const QString& button);
  // The password check dialog: types `password`, presses btnOK.
  ModalDriver& Password(const QString& password);
  // The password check dialog: presses btnCancel.
  ModalDriver& CancelPassword();
  // A dialog with objectName `form`, closed by its close box.
  ModalDriver& CloseBox(const QString& form);

  bool AllStepsTaken() const { return next_ == steps_.size(); }
  const QStringList& Errors() const { return errors_; }

 private:
  void Tick();

  QTimer timer_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool pending_ = false;
  QPointer<QWidget> answered_;  // the modal widget of the last answer
  QStringList errors_;
};

// The child of `parent` named `name`, or null.
template <typename Widget>
Widget* Child(QObject* parent, const QString& name) {
  return parent->findChild<Widget*>(name);
}

// The object names along the tab chain from `first`, `count` stops long
// (a widget that hands its focus to another, like an editable combo box's
// edit, is no stop of its own).
QStringList TabChain(QWidget* first, int count);

// Sets the text of the QLineEdit `name` in `form`.
void SetEditText(QWidget* form, const QString& name, const QString& text);

// What a ServerFixture starts.
struct ServerSetup {
  // Option.ini lines after [SysOption]'s port keys.
  std::string extra = {};
  // The --mode name of the mode served: member card (simulated reader),
  // doorlock or police.
  const char* mode = "member";
  // Door-lock and police mode: the simulated device (--device sim).
  bool sim_device = false;
  // The process's operator dialogs (the card device's ShowOption); may be null.
  TOperatorDialogs* dialogs = nullptr;
};

// A data directory with Option.ini ([SysOption] MemberPortNo, DoorlockPortNo
// and PolicePortNo = one port reserved for the fixture's life, so no other
// test's server takes it, then `setup.extra`), a blank card on the
// simulated reader, a started TServerProcess and a serving run of it.
// Destruction ends the run, then the process.
class ServerFixture {
 public:
  explicit ServerFixture(const ServerSetup& setup = {});
  ~ServerFixture();

  std::string CardFile() const { return dir.File("SimCard.mfd"); }

  kq::test::TempDir dir;
  const kq::test::ReservedPort reservation;
  const uint16_t port;  // reservation.port()
  std::unique_ptr<TServerProcess> process;
  std::unique_ptr<TServingRun> run;  // a run of `process`, not started

  // The served mode as its own kind (TMemberMode, TDoorlockMode, TPoliceMode).
  template <typename Mode>
  Mode& ModeAs() const {
    return static_cast<Mode&>(process->Mode());
  }
};

// Option.ini's lines (CR LF or LF separated), for comparing files.
QStringList IniLines(const std::string& path);

// Asks this process to stop as another program would: SIGTERM on Linux, the
// process's stop event on Windows (platform/StopRequests.h).
void RequestStopFromOutside();

// The Qt platform the window tests and the programs they start draw on:
// offscreen; on Windows, whose Qt has no offscreen platform, its own (under
// Wine on an X display, which test.sh makes a virtual one).
inline constexpr const char* kTestPlatform =
#ifdef _WIN32
    "windows";
#else
    "offscreen";
#endif

}  // namespace kq::gui::test
