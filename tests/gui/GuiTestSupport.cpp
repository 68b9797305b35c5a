/*
 * Provides the window tests' helpers. ModalDriver polls every 5 ms for the active modal widget and
 * passes it to the next queued step. It runs that step's answer later, from the event loop.
 * TabChain walks a focus chain. ServerFixture writes Option.ini and a blank card file into a
 * temporary directory, then builds a server process and a serving run on them.
 */
#include "GuiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <csignal>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "doorlock/BaseDoorlock.h"
#include "member/BaseMember.h"
#include "platform/StopRequests.h"
#include "police/BasePolice.h"
#include "reader/MifareCardFile.h"
#include "server/ModeTable.h"

namespace kq::gui::test {

namespace {

// One line for error reports: class name, object name and title, plus the text when the widget is
// a message box.
QString Describe(QWidget* modal) {
  QString text = QString::fromLatin1(modal->metaObject()->className()) + " '" +
                 modal->objectName() + "' titled '" + modal->windowTitle() + "'";
  if (auto* box = qobject_cast<QMessageBox*>(modal)) text += " saying '" + box->text() + "'";
  return text;
}

// A QDialog is rejected so that its exec() returns; any other modal widget is closed.
void Dismiss(QWidget* modal) {
  if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    dialog->reject();
  } else {
    modal->close();
  }
}

}  // namespace

ModalDriver::ModalDriver() {
  connect(&timer_, &QTimer::timeout, this, &ModalDriver::Tick);
  // Polling only happens while an event loop runs, such as the modal loop of the widget under
  // test.
  timer_.start(5);
}

ModalDriver::~ModalDriver() = default;

ModalDriver& ModalDriver::Then(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

// A widget that is not a message box is recorded as an error and dismissed, so the test goes on.
ModalDriver& ModalDriver::Box(BoxInfo* info) {
  return Then([this, info](QWidget* modal) -> Answer {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
      errors_ << "expected a message box, got " + Describe(modal);
      return [modal] { Dismiss(modal); };
    }
    info->seen = true;
    info->title = box->windowTitle();
    info->text = box->text();
    info->details = box->detailedText();
    info->icon = box->icon();
    info->width = box->width();
    // Button texts are appended, so a BoxInfo reused for a second box collects the buttons of
    // both.
    for (QAbstractButton* button : box->buttons()) info->buttons << button->text();
    // The QPointer becomes null if the box is destroyed before the queued answer runs, and then
    // the click is skipped; a box without an OK button is also not clicked.
    QPointer<QAbstractButton> ok = box->button(QMessageBox::Ok);
    return [ok] {
      if (ok) ok->click();
    };
  });
}

ModalDriver& ModalDriver::Dialog(const QString& form, std::function<void(QWidget*)> fill,
                                 const QString& button) {
  return Then([this, form, fill, button](QWidget* modal) -> Answer {
    if (modal->objectName() != form) {
      errors_ << "expected " + form + ", got " + Describe(modal);
      return [modal] { Dismiss(modal); };
    }
    if (fill) fill(modal);
    // findChild searches all descendants by object name, not only direct children.
    QPointer<QAbstractButton> target = modal->findChild<QAbstractButton*>(button);
    if (target == nullptr) {
      errors_ << form + " has no button " + button;
      return [modal] { Dismiss(modal); };
    }
    return [target] {
      if (target) target->click();
    };
  });
}

ModalDriver& ModalDriver::Password(const QString& password) {
  return Dialog(
      "CheckPasswordForm", [password](QWidget* form) { SetEditText(form, "edtPswd", password); },
      "btnOK");
}

ModalDriver& ModalDriver::CancelPassword() {
  return Dialog("CheckPasswordForm", nullptr, "btnCancel");
}

ModalDriver& ModalDriver::CloseBox(const QString& form) {
  return Then([this, form](QWidget* modal) -> Answer {
    // A mismatch is recorded, but the widget is still closed so the test cannot hang on it.
    if (modal->objectName() != form) errors_ << "expected " + form + ", got " + Describe(modal);
    return [modal] { modal->close(); };
  });
}

void ModalDriver::Tick() {
  // While an answer is queued, the same widget is still active; taking it again would spend a
  // second step on it.
  if (pending_) return;
  // A widget that the last answer closed is still running its modal loop
  // until it is destroyed: the code after it has not run yet.
  if (answered_ && !answered_->isVisible()) return;
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible()) return;
  answered_ = modal;
  Answer answer;
  if (next_ < steps_.size()) {
    answer = steps_[next_++](modal);
  } else {
    errors_ << "unexpected " + Describe(modal);
    answer = [modal] { Dismiss(modal); };
  }
  // The answer runs once this tick has returned: a click may open a nested
  // modal loop, inside which later ticks answer the next step.
  pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this, answer] {
        pending_ = false;
        answer();
      },
      Qt::QueuedConnection);
}

// The first widget is always listed. Each later stop skips widgets without Tab focus and widgets
// with a focus proxy. For example, a count of 3 yields the first widget and the next two stops.
QStringList TabChain(QWidget* first, int count) {
  QStringList names;
  QWidget* widget = first;
  while (names.size() < count) {
    names << widget->objectName();
    do {
      widget = widget->nextInFocusChain();
    } while (!(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy() != nullptr);
  }
  return names;
}

void SetEditText(QWidget* form, const QString& name, const QString& text) {
  if (auto* edit = form->findChild<QLineEdit*>(name)) edit->setText(text);
}

// The port comes from the reservation member, which is declared and initialised before the port
// member.
ServerFixture::ServerFixture(const ServerSetup& setup) : port(reservation.port()) {
  const std::string number = std::to_string(port);
  kq::test::WriteOptionIni(
      dir.path(), port,
      "DoorlockPortNo=" + number + "\r\nPolicePortNo=" + number + "\r\n" + setup.extra);
  // The simulated reader opens this saved card file, named by CardFile().
  MifareCardFile::Blank({0x1a, 0x2b, 0x3c, 0x4d}).Save(CardFile());
  StartupOptions options;
  options.data_dir = dir.path();
  options.mode = FindModeRow(setup.mode);
  options.reader = ReaderChoice{"sim", "", CardFile()};
  options.device.sim = setup.sim_device;
  process = std::make_unique<TServerProcess>(options, setup.dialogs);
  // The run is built from the process, so it is created after it; members are destroyed in reverse
  // order, which ends the run first.
  run = std::make_unique<TServingRun>(*process);
}

ServerFixture::~ServerFixture() = default;

QStringList IniLines(const std::string& path) {
  QString text = QString::fromUtf8(kq::test::ReadFile(path));
  // Both CR LF and LF files end up split on LF, and empty lines are dropped.
  text.replace("\r\n", "\n");
  return text.split('\n', Qt::SkipEmptyParts);
}

void RequestStopFromOutside() {
#ifdef _WIN32
  platform::SendStopRequest(QCoreApplication::applicationPid());
#else
  ::kill(::getpid(), SIGTERM);  // to the process, as another program sends it
#endif
}

}  // namespace kq::gui::test
