// The administrator password dialogs on a real settings file.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "GuiTestSupport.h"
#include "GuiTests.h"
#include "gui/ApplicationError.h"
#include "gui/ChangePasswordForm.h"
#include "gui/CheckPasswordForm.h"
#include "gui/GuiText.h"
#include "settings/SysOption.h"

namespace kq::gui::test {

namespace {

// Every key of both sections, a foreign key and a foreign section.
const char kFullIni[] =
    "[SysOption]\r\nPassword=tamrel\r\nDoorlockPortNo=9886\r\nPolicePortNo=9885\r\n"
    "MemberPortNo=9883\r\nScanPortNo=9881\r\nForeign=kept\r\n"
    "[DoorlockOption]\r\nDelayMinutes=5\r\nDelayMinutes2=7\r\nUseNativeDoorlockDb=1\r\n"
    "SaveDoorlockRecord=1\r\n[MemberOption]\r\nPortName=USB1\r\nSector=9\r\n";

// What one OK in the change dialog led to.
struct ChangeRun {
  BoxInfo box;               // the message box after OK
  bool stayed_open = false;  // the dialog was still open after the box
  QString left_in_new;       // the entries then
  QString left_in_confirm;
  QStringList errors;  // modal widgets that came unexpected
};

// Types the two entries into the change dialog and presses OK; answers the
// box that follows and, if the dialog is still open then, cancels it.

ChangeRun RunChange(TSysOption& sys_option, const QString& entry, const QString& confirm) {
  ChangeRun run;
  ModalDriver driver;
  driver
      .Dialog(
          "ChangePasswordForm",
          [&](QWidget* form) {
            SetEditText(form, "edtPswd", entry);
            SetEditText(form, "edtConfirmPswd", confirm);
          },
          "btnOK")
      .Box(&run.box)
      .Then([&](QWidget* modal) -> ModalDriver::Answer {
        run.stayed_open = modal->objectName() == "ChangePasswordForm";
        if (!run.stayed_open) return [modal] { qobject_cast<QDialog*>(modal)->reject(); };
        run.left_in_new = modal->findChild<QLineEdit*>("edtPswd")->text();
        run.left_in_confirm = modal->findChild<QLineEdit*>("edtConfirmPswd")->text();
        return [modal] { qobject_cast<QDialog*>(modal)->reject(); };
      });
  ChangePassword(sys_option, nullptr);
  run.errors = driver.Errors();
  return run;
}

}  // namespace

class PasswordTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { SetApplicationTitle("KavrinQelt会员卡接口"); }

  void check_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("exact") << "tamrel"
                           << "tamrel" << true;
    QTest::newRow("blanks and tab around") << "tamrel"
                                           << "  tamrel\t " << true;
    QTest::newRow("other case") << "tamrel"
                                << "Tamrel" << false;
    QTest::newRow("prefix") << "tamrel"
                            << "tamre" << false;
    QTest::newRow("stored with blanks never matches") << " pw "
                                                      << " pw " << false;
    QTest::newRow("Chinese") << "前台密码"
                             << "前台密码" << true;
    QTest::newRow("empty stored, blank entry") << ""
                                               << "   " << true;
  }
  // A right entry closes the dialog with true; a wrong one shows the error
  // box, and Cancel then gives false.
  void check() {
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    TSysOption sys_option("/nonexistent/Option.ini");
    sys_option.Password.Set(ToLocal(stored));
    BoxInfo box;
    ModalDriver driver;
    driver.Password(typed);
    if (!accepted) driver.Box(&box).CancelPassword();
    QCOMPARE(CheckPassword(sys_option, nullptr), accepted);
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QVERIFY(driver.AllStepsTaken());
    if (!accepted) {
      QCOMPARE(box.text, "密码错误 ！");
      QCOMPARE(box.title, "提示");
      QCOMPARE(box.icon, QMessageBox::Critical);
    }
  }

  // Both dialogs: caption, client size, labels, the edits masked with '*'
  // in tab order before OK (the default button) and Cancel.
  void forms() {
    TSysOption sys_option("/nonexistent/Option.ini");
    TCheckPasswordForm check(sys_option, nullptr);
    TChangePasswordForm change(sys_option, nullptr);
    const struct {
      QDialog* form;
      QString caption;
      QSize size;
      QStringList labels;
      QStringList edits;
    } forms[] = {
        {&check, "请输入管理员密码", QSize(306, 140), {"密码："}, {"edtPswd"}},
        {&change,
         "更改管理员密码",
         QSize(346, 163),
         {"新密码：", "新密码确认："},
         {"edtPswd", "edtConfirmPswd"}},
    };
    for (const auto& expected : forms) {
      QDialog* form = expected.form;
      QCOMPARE(form->windowTitle(), expected.caption);
      QCOMPARE(form->size(), expected.size);
      for (int i = 0; i < expected.labels.size(); ++i) {
        QCOMPARE(form->findChild<QLabel*>(QStringLiteral("Label%1").arg(i + 1))->text(),
                 expected.labels[i]);
      }
      for (const QString& name : expected.edits) {
        auto* edit = form->findChild<QLineEdit*>(name);
        edit->setText("a b");
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QCOMPARE(edit->displayText(), "***");
      }
      auto* ok = form->findChild<QPushButton*>("btnOK");
      QCOMPARE(ok->text(), "确定");
      QVERIFY(ok->isDefault());
      QCOMPARE(form->findChild<QPushButton*>("btnCancel")->text(), "取消");
      QCOMPARE(TabChain(form->findChild<QWidget*>("edtPswd"), expected.edits.size() + 3),
               expected.edits + QStringList({"btnOK", "btnCancel", "edtPswd"}));
    }
  }

  // After a wrong entry the dialog stays with the entry kept and the focus in
  // edtPswd; the right entry then passes.
  void wrongThenRight() {
    TSysOption sys_option("/nonexistent/Option.ini");
    BoxInfo box;
    QString kept;
    QString focused;
    ModalDriver driver;
    driver.Password("wrong").Box(&box).Dialog(
        "CheckPasswordForm",
        [&](QWidget* form) {
          kept = form->findChild<QLineEdit*>("edtPswd")->text();
          focused = form->focusWidget() ? form->focusWidget()->objectName() : QString();
          SetEditText(form, "edtPswd", "tamrel");
        },
        "btnOK");
    QVERIFY(CheckPassword(sys_option, nullptr));
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QVERIFY(box.seen);
    QCOMPARE(kept, "wrong");
    QCOMPARE(focused, "edtPswd");
  }

  // Escape and the close box end the check dialog with false.
  void escapeAndCloseBox() {
    TSysOption sys_option("/nonexistent/Option.ini");
    ModalDriver driver;
    driver
        .Then([](QWidget* form) -> ModalDriver::Answer {
          return [form] { QTest::keyClick(form, Qt::Key_Escape); };
        })
        .Then([](QWidget* form) -> ModalDriver::Answer { return [form] { form->close(); }; });
    QVERIFY(!CheckPassword(sys_option, nullptr));
    QVERIFY(!CheckPassword(sys_option, nullptr));
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QVERIFY(driver.AllStepsTaken());
  }

  // A mismatch stores and saves nothing and keeps both entries.
  void changeMismatch() {
    kq::test::TempDir dir;
    const std::string ini = dir.File("Option.ini");
    kq::test::WriteFile(ini, kFullIni);
    TSysOption sys_option(ini);
    sys_option.Load();
    const ChangeRun run = RunChange(sys_option, "neu1", "neu2");
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
    QCOMPARE(run.box.text, "您两次输入的密码不一致，请重新输入！");
    QCOMPARE(run.box.title, "提示");
    QCOMPARE(run.box.icon, QMessageBox::Critical);
    QVERIFY(run.stayed_open);
    QCOMPARE(run.left_in_new, "neu1");
    QCOMPARE(run.left_in_confirm, "neu2");
    QCOMPARE(sys_option.Password.Get(), "tamrel");
    QCOMPARE(kq::test::ReadFile(ini), std::string(kFullIni));
  }

  void changeSaved_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("stored");
    QTest::newRow("trimmed") << " neu\t"
                             << "neu "
                             << "neu";
    QTest::newRow("Chinese") << "前台"
                             << "前台"
                             << "前台";
    QTest::newRow("both blank") << ""
                                << "   "
                                << "";
  }
  // A matching pair is stored trimmed and saved: the file's Password changes
  // and nothing else; the next check compares against it.
  void changeSaved() {
    QFETCH(QString, entry);
    QFETCH(QString, confirm);
    QFETCH(QString, stored);
    kq::test::TempDir dir;
    const std::string ini = dir.File("Option.ini");
    kq::test::WriteFile(ini, kFullIni);
    TSysOption sys_option(ini);
    sys_option.Load();
    const QStringList before = IniLines(ini);

    const ChangeRun run = RunChange(sys_option, entry, confirm);
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
    QCOMPARE(run.box.text, "管理员密码更改成功！");
    QCOMPARE(run.box.title, "提示");
    QCOMPARE(run.box.icon, QMessageBox::Information);
    QVERIFY(!run.stayed_open);
    QCOMPARE(sys_option.Password.Get(), ToLocal(stored));

    // Line by line, only the Password line differs (the file is GBK).
    const QStringList after = IniLines(ini);
    QCOMPARE(after.size(), before.size());
    for (int i = 0; i < after.size(); ++i) {
      if (!before[i].startsWith("Password=")) QCOMPARE(after[i], before[i]);
    }
    QVERIFY(kq::test::ReadFile(ini).find("\r\nPassword=" + ToLocal(stored) + "\r\n") !=
            std::string::npos);

    // The new password (typed with blanks) now passes the check.
    ModalDriver driver;
    driver.Password(" " + stored + " ");
    QVERIFY(CheckPassword(sys_option, nullptr));
  }

  // A failing save is reported in the error box; the dialog stays open and
  // the old password stays in force.
  void changeSaveFails() {
    TSysOption sys_option("/nonexistent-kq-dir/Option.ini");
    const ChangeRun run = RunChange(sys_option, "neu", "neu");
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
    QCOMPARE(run.box.text, "Unable to write to /nonexistent-kq-dir/Option.ini.");
    QCOMPARE(run.box.title, "KavrinQelt会员卡接口");
    QCOMPARE(run.box.icon, QMessageBox::Critical);
    QVERIFY(run.stayed_open);
    QCOMPARE(sys_option.Password.Get(), "tamrel");
  }
};

int RunPasswordTests(int argc, char** argv) {
  PasswordTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace kq::gui::test

#include "PasswordTest.moc"
