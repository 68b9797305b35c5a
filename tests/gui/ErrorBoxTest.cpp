// The application error box: its text rule, title and icon.
#include <QtTest>
#include <stdexcept>

#include "GuiTestSupport.h"
#include "GuiTests.h"
#include "gui/ApplicationError.h"
#include "gui/CaptionWidth.h"
#include "gui/GuiSetup.h"
#include "gui/WindowDialogs.h"
#include "text/TextConversion.h"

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
    const QString installed = QtTranslationsDirectory();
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

  void wholeCaption_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("bad value, member mode") << int(kError) << "KavrinQelt会员卡接口"
                                            << "'abc' is not a valid integer value";
    QTest::newRow("police Test, no record") << int(kDeviceMessage) << "KavrinQelt公安接口"
                                            << "公安设备当前没有客人记录。";
    QTest::newRow("empty error, door-lock mode") << int(kError) << "KavrinQelt门锁接口"
                                                 << "";
    QTest::newRow("dialog's information box") << int(kInformation) << "提示"
                                              << "保存成功！";
    QTest::newRow("caption longer than any message")
        << int(kInformation) << "KavrinQelt会员卡接口 读卡器设置 (Option.ini)"
        << "好";
    QTest::newRow("text wider than the caption")
        << int(kError) << "KavrinQelt会员卡接口"
        << "Could not bind socket. Address and port are already in use.";
  }
  // Every message box is at least as wide as its caption needs, so a window
  // manager shows the caption uncut: the caption in bold in the title font
  // and room for the frame's icon and buttons, at least three of Openbox's
  // 20 pixels (the cut captions were seen there: "Kavrin... 安接口").
  void wholeCaption() {
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    BoxInfo box;
    ModalDriver driver;
    driver.Box(&box);
    SetApplicationTitle(title);
    switch (kind) {
      case kError:
        ShowApplicationError(text);
        break;
      case kDeviceMessage:
        TWindowDialogs().ShowMessage(Utf8View(text.toStdString()));
        break;
      default:
        ShowMessageBox(nullptr, QMessageBox::Information, title, text);
    }
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QCOMPARE(box.title, title);
    QFont bold = QApplication::font();
    bold.setBold(true);
    QVERIFY(CaptionWidth(title) >= QFontMetrics(bold).horizontalAdvance(title) + 3 * 20);
    QVERIFY2(
        box.width >= CaptionWidth(title),
        qPrintable(
            QString("box %1 px, caption needs %2 px").arg(box.width).arg(CaptionWidth(title))));
    // A text wider than the caption still sets the width.
    QVERIFY(box.width > QFontMetrics(QApplication::font()).horizontalAdvance(text));
  }

 private:
  enum BoxKind { kError, kDeviceMessage, kInformation };
};

int RunErrorBoxTests(int argc, char** argv) {
  ErrorBoxTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace kq::gui::test

#include "ErrorBoxTest.moc"
