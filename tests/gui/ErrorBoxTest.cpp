// The application error box: its text rule, title and icon.
#include <QLibraryInfo>
#include <QtTest>
#include <stdexcept>

#include "GuiTestSupport.h"
#include "GuiTests.h"
#include "gui/ApplicationError.h"
#include "gui/GuiSetup.h"
#include "xml/TextConversion.h"

namespace kq::gui::test {

class ErrorBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void textRule_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "abc"
                            << "abc.";
    QTest::newRow("full stop") << "abc."
                               << "abc.";
    QTest::newRow("'!' sorts before '.'") << "abc!"
                                          << "abc!";
    QTest::newRow("',' sorts before '.'") << "abc,"
                                          << "abc,";
    QTest::newRow("'/' sorts after '.'") << "a/"
                                         << "a/.";
    QTest::newRow("digit") << "port 8883"
                           << "port 8883.";
    QTest::newRow("Chinese") << "密码"
                             << "密码.";
    QTest::newRow("full-width mark") << "密码错误 ！"
                                     << "密码错误 ！.";
    QTest::newRow("bind failure") << "Could not bind socket. Address and port are already in use."
                                  << "Could not bind socket. Address and port are already in use.";
    QTest::newRow("empty") << ""
                           << "";
  }
  void textRule() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ApplicationErrorText(message), shown);
  }

  // The box of an exception: application title, critical icon, the rule
  // applied; a message in GBK bytes reads as Chinese; Guarded keeps the
  // exception from going further.
  void boxOfException() {
    SetApplicationTitle("KavrinQelt会员卡接口");
    BoxInfo utf8;
    BoxInfo gbk;
    ModalDriver driver;
    driver.Box(&utf8).Box(&gbk);
    Guarded([] { throw std::runtime_error("Unable to write to /nowhere/Option.ini"); });
    Guarded([] { throw std::runtime_error(Utf8ToLocal("写卡失败")); });
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QVERIFY(driver.AllStepsTaken());
    QCOMPARE(utf8.title, "KavrinQelt会员卡接口");
    QCOMPARE(utf8.text, "Unable to write to /nowhere/Option.ini.");
    QCOMPARE(utf8.icon, QMessageBox::Critical);
    QCOMPARE(gbk.text, "写卡失败.");
  }

  // The title of the error box is the application title alone; Qt's
  // application display name, which Qt appends to every caption, stays unset.
  void titleIsExact() {
    SetApplicationTitle("KavrinQelt门锁接口");
    BoxInfo box;
    ModalDriver driver;
    driver.Box(&box);
    ShowApplicationError(QStringLiteral("'' is not a valid date and time"));
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QCOMPARE(box.title, "KavrinQelt门锁接口");
    QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
  }

  void standardButtons_data() {
    QTest::addColumn<bool>("translated");
    QTest::addColumn<QString>("ok");
    QTest::newRow("Qt's Chinese translations") << true << "确定";
    QTest::newRow("no translations") << false << "OK";
  }
  // The message boxes' OK button reads as on a Chinese desktop with Qt's
  // translations, and stays Qt's English one where they are absent.
  void standardButtons() {
    QFETCH(bool, translated);
    QFETCH(QString, ok);
    kq::test::TempDir empty;
    const QString installed = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QCOMPARE(InstallQtTranslations(translated ? installed : QString::fromStdString(empty.path())),
             translated);
    BoxInfo box;
    ModalDriver driver;
    driver.Box(&box);
    ShowMessageBox(nullptr, QMessageBox::Information, "提示", "管理员密码更改成功！");
    QVERIFY(InstallQtTranslations(installed));  // as SetUpApplication left them
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QCOMPARE(box.buttons, QStringList({ok}));
    QCOMPARE(box.title, "提示");
  }
};

int RunErrorBoxTests(int argc, char** argv) {
  ErrorBoxTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace kq::gui::test

#include "ErrorBoxTest.moc"
