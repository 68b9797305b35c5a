// The reader settings dialog on a real Option.ini.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "GuiTestSupport.h"
#include "GuiTests.h"
#include "gui/ApplicationError.h"
#include "gui/OptionForm.h"
#include "settings/Option.h"

namespace kq::gui::test {

namespace {

// The stored values differ from every default: a lower-case port, sector 7, the Kavrin flag on.
// IsInputPwd has no control on the form, and [Other] is a foreign section. Tests either compare
// the file byte for byte against this text or check that Key=kept survives a save.
const std::string kMemberIni =
    "[MemberOption]\r\nPortName=com2\r\nSector=7\r\nIsInputPwd=1\r\nIsTwoChannelCard=0\r\n"
    "IsKavrinCard=1\r\nCardTypeName=Mifare1\r\n[Other]\r\nKey=kept\r\n";

// The dialog's outcome after one showing.
struct OptionRun {
  // Starts at -1, which is neither QDialog::Accepted nor Rejected, so a dialog that never returned
  // from exec cannot pass a result check.
  int result = -1;
  // Stays empty unless the driver was asked for a box.
  BoxInfo box;
  QStringList errors;
};

// Shows the dialog on `option`; `fill` edits the controls before `button`
// is pressed; one message box is expected unless `box_expected` is false.
OptionRun RunOption(TOption& option, std::function<void(QWidget*)> fill, const QString& button,
                    bool box_expected = true) {
  OptionRun run;
  // Steps must be queued before exec() blocks. The driver answers modal widgets in order: first
  // the dialog (fill, then press `button`), then the box if one is expected.
  ModalDriver driver;
  driver.Dialog("OptionForm", std::move(fill), button);
  if (box_expected) driver.Box(&run.box);
  TOptionForm form(option, nullptr);
  run.result = form.exec();
  run.errors = driver.Errors();
  // Catches an expected message box that never appeared, which Errors() alone would not report.
  if (!driver.AllStepsTaken()) run.errors << "a step was not taken";
  return run;
}

QComboBox* Combo(QWidget* form, const char* name) { return form->findChild<QComboBox*>(name); }
QCheckBox* Check(QWidget* form, const char* name) { return form->findChild<QCheckBox*>(name); }

}  // namespace

class OptionFormTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function. The error boxes use this title, as badSector checks.
  void init() { SetApplicationTitle("KavrinQelt会员卡接口"); }

  void load_data() {
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("card_type");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("sector");
    QTest::addColumn<bool>("kavrin");
    QTest::addColumn<bool>("two_channel");
    // An empty section body gives the defaults: Mifare1, COM1, sector 4 and both flags off.
    QTest::newRow("defaults") << ""
                              << "Mifare1"
                              << "COM1"
                              << "4" << false << false;
    // MIFARE1 and com2 match their items regardless of case, and the controls show the list's own
    // spelling.
    QTest::newRow("other case") << "CardTypeName=MIFARE1\r\nPortName=com2\r\n"
                                << "Mifare1"
                                << "COM2"
                                << "4" << false << false;
    // "usb" selects exactly the USB item, not USB1 or another entry that starts the same way.
    QTest::newRow("USB first of its kind") << "PortName=usb\r\n"
                                           << "Mifare1"
                                           << "USB"
                                           << "4" << false << false;
    // Desfire and COM9 are no items, so both lists show empty text. Sector -3 is shown as stored,
    // since loading does no range check.
    QTest::newRow("unknown values") << "CardTypeName=Desfire\r\nPortName=COM9\r\nSector=-3\r\n"
                                    << ""
                                    << ""
                                    << "-3" << false << false;
    QTest::newRow("options") << "IsKavrinCard=1\r\nIsTwoChannelCard=1\r\nSector=20\r\n"
                             << "Mifare1"
                             << "COM1"
                             << "20" << true << true;
  }
  // The controls show the stored values; a stored value that is no item
  // leaves its list empty.
  void load() {
    QFETCH(QString, ini);
    QFETCH(QString, card_type);
    QFETCH(QString, port);
    QFETCH(QString, sector);
    QFETCH(bool, kavrin);
    QFETCH(bool, two_channel);
    kq::test::TempDir dir;
    // The section header is added here so that each row holds only its keys.
    kq::test::WriteFile(dir.File("Option.ini"), "[MemberOption]\r\n" + ini.toStdString());
    TOption option(dir.File("Option.ini"));
    option.Load();
    TOptionForm form(option);
    QCOMPARE(Combo(&form, "CardTypeNameCmb")->currentText(), card_type);
    QCOMPARE(Combo(&form, "PortNameCmb")->currentText(), port);
    QCOMPARE(form.findChild<QLineEdit*>("SectorEdt")->text(), sector);
    QCOMPARE(Check(&form, "IsKavrinCardChk")->isChecked(), kavrin);
    QCOMPARE(Check(&form, "IsTwoChannelCardChk")->isChecked(), two_channel);
  }

  void save_data() {
    QTest::addColumn<QString>("sector");
    QTest::addColumn<int>("stored");
    // 20 is stored unchanged, so saving applies no range check.
    QTest::newRow("out of the hint's range") << "20" << 20;
    QTest::newRow("negative") << "-1" << -1;
    // A leading '$' is read as hexadecimal: $10 is 1×16+0 = 16.
    QTest::newRow("hexadecimal") << "$10" << 16;
  }
  // OK takes every control, saves [MemberOption] with the lists' own
  // spelling, keeps IsInputPwd and foreign keys, and asks for a restart.
  void save() {
    QFETCH(QString, sector);
    QFETCH(int, stored);
    kq::test::TempDir dir;
    const std::string ini = dir.File("Option.ini");
    kq::test::WriteFile(ini, kMemberIni);
    TOption option(ini);
    option.Load();
    const OptionRun run = RunOption(
        option,
        [&](QWidget* form) {
          SetEditText(form, "SectorEdt", sector);
          Check(form, "IsKavrinCardChk")->setChecked(false);
          Check(form, "IsTwoChannelCardChk")->setChecked(true);
        },
        "OKBtn");
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
    QCOMPARE(run.result, int(QDialog::Accepted));
    QCOMPARE(run.box.text, "请重新启动程序,以启用设置的参数！");
    QCOMPARE(run.box.title, "提示");
    QCOMPARE(run.box.icon, QMessageBox::Information);
    // Memory now holds the list's spelling, not the file's original "com2".
    QCOMPARE(option.PortName.Get(), "COM2");
    QCOMPARE(option.Sector.Get(), stored);

    // A fresh TOption reads only the file, so these checks prove what was written rather than what
    // stayed in memory.
    TOption reloaded(ini);
    reloaded.Load();
    QCOMPARE(reloaded.PortName.Get(), "COM2");
    QCOMPARE(reloaded.Sector.Get(), stored);
    QCOMPARE(reloaded.CardTypeName.Get(), "Mifare1");
    QCOMPARE(reloaded.IsKavrinCard.Get(), false);
    QCOMPARE(reloaded.IsTwoChannelCard.Get(), true);
    // IsInputPwd has no control on the form yet survives the save.
    QCOMPARE(reloaded.IsInputPwd.Get(), true);
    QVERIFY(IniLines(ini).contains("Key=kept"));
  }

  void badSector_data() {
    QTest::addColumn<QString>("sector");
    QTest::addColumn<QString>("shown");
    QTest::newRow("word") << "abc"
                          << "'abc' is not a valid integer value.";
    QTest::newRow("empty") << ""
                           << "'' is not a valid integer value.";
    // A trailing blank makes the whole text invalid; it is not trimmed.
    QTest::newRow("trailing blank") << "12 "
                                    << "'12 ' is not a valid integer value.";
    // 2147483648 is one more than the largest 32-bit int, so it overflows and is rejected.
    QTest::newRow("too large") << "2147483648"
                               << "'2147483648' is not a valid integer value.";
  }
  // A sector that is no integer: the error box, nothing saved and nothing
  // taken into memory, the dialog closes.
  void badSector() {
    QFETCH(QString, sector);
    QFETCH(QString, shown);
    kq::test::TempDir dir;
    const std::string ini = dir.File("Option.ini");
    kq::test::WriteFile(ini, kMemberIni);
    TOption option(ini);
    option.Load();
    const OptionRun run = RunOption(
        option,
        [&](QWidget* form) {
          Combo(form, "PortNameCmb")->setCurrentText("USB3");
          Check(form, "IsTwoChannelCardChk")->setChecked(true);
          SetEditText(form, "SectorEdt", sector);
        },
        "OKBtn");
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
    QCOMPARE(run.box.text, shown);
    QCOMPARE(run.box.title, "KavrinQelt会员卡接口");
    QCOMPARE(run.box.icon, QMessageBox::Critical);
    // The dialog still closes as accepted after the error box.
    QCOMPARE(run.result, int(QDialog::Accepted));
    // The file stays byte-identical, with no rewrite of the unchanged keys.
    QCOMPARE(kq::test::ReadFile(ini), kMemberIni);
    QCOMPARE(option.PortName.Get(), "com2");
    QCOMPARE(option.Sector.Get(), 7);
    QCOMPARE(option.IsTwoChannelCard.Get(), false);
  }

  // A save that fails (the folder is gone): its error in the error box, the
  // previous values back in memory, so that reopening shows what the file
  // holds.
  void failedSave() {
    kq::test::TempDir dir;
    // The subfolder "gone" is never created, so writing the file fails.
    const std::string ini = dir.File("gone/Option.ini");
    TOption option(ini);
    option.Load();
    const OptionRun run = RunOption(
        option,
        [&](QWidget* form) {
          Combo(form, "PortNameCmb")->setCurrentText("USB3");
          SetEditText(form, "SectorEdt", "9");
          Check(form, "IsKavrinCardChk")->setChecked(true);
        },
        "OKBtn");
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
    // The box text names only the file. The system's reason goes into details.
    QCOMPARE(run.box.text, QString::fromStdString("Unable to write to " + ini + "."));
    // The reason is kept, behind the details button.
    QCOMPARE(run.box.details,
             QString::fromStdString("Cannot write " + ini + ": No such file or directory"));
    QCOMPARE(run.box.icon, QMessageBox::Critical);
    QCOMPARE(run.result, int(QDialog::Accepted));
    // The values taken from the controls are rolled back in memory to what was loaded.
    QCOMPARE(option.PortName.Get(), "COM1");
    QCOMPARE(option.Sector.Get(), 4);
    QCOMPARE(option.IsKavrinCard.Get(), false);
  }

  // Cancel after changing every control: memory and file as they were.
  void cancel() {
    kq::test::TempDir dir;
    const std::string ini = dir.File("Option.ini");
    kq::test::WriteFile(ini, kMemberIni);
    TOption option(ini);
    option.Load();
    const OptionRun run = RunOption(
        option,
        [&](QWidget* form) {
          Combo(form, "PortNameCmb")->setCurrentText("USB6");
          // Index -1 clears the card type, a value that a save would otherwise take.
          Combo(form, "CardTypeNameCmb")->setCurrentIndex(-1);
          SetEditText(form, "SectorEdt", "3");
          Check(form, "IsKavrinCardChk")->setChecked(false);
        },
        "CancelBtn", false);
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
    QCOMPARE(run.result, int(QDialog::Rejected));
    QCOMPARE(kq::test::ReadFile(ini), kMemberIni);
    QCOMPARE(option.PortName.Get(), "com2");
    QCOMPARE(option.CardTypeName.Get(), "Mifare1");
    QCOMPARE(option.Sector.Get(), 7);
    QCOMPARE(option.IsKavrinCard.Get(), true);
  }

  // The port list in its order, and the tab order.
  void listAndTabOrder() {
    // The form is built without Load on a path that does not exist. Only the list contents and the
    // tab order are read here.
    TOption option("/nonexistent/Option.ini");
    TOptionForm form(option);
    QStringList ports;
    QComboBox* port = Combo(&form, "PortNameCmb");
    for (int i = 0; i < port->count(); ++i) ports << port->itemText(i);
    QCOMPARE(ports, QStringList({"USB", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "USB1",
                                 "USB2", "USB3", "USB4", "USB5", "USB6"}));
    // Eight steps take the chain through all seven controls and back to PortNameCmb, which proves
    // the order forms a closed cycle.
    QCOMPARE(TabChain(port, 8),
             QStringList({"PortNameCmb", "OKBtn", "CancelBtn", "CardTypeNameCmb", "SectorEdt",
                          "IsKavrinCardChk", "IsTwoChannelCardChk", "PortNameCmb"}));
    // As the default button, OK is what Enter presses.
    QVERIFY(form.findChild<QPushButton*>("OKBtn")->isDefault());
  }
};

// Runs every slot of OptionFormTest. The return value of qExec is non-zero when any test fails.
int RunOptionFormTests(int argc, char** argv) {
  OptionFormTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace kq::gui::test

#include "OptionFormTest.moc"
