// The main window around the real listener on loopback.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest>
#include <asio.hpp>
#include <chrono>
#include <optional>
#include <thread>

#include "GuiTestSupport.h"
#include "GuiTests.h"
#include "gui/ApplicationError.h"
#include "gui/MainForm.h"
#include "gui/TerminationSignals.h"
#include "gui/WindowDialogs.h"
#include "net/RequestListener.h"
#include "police/BasePolice.h"
#include "server/DoorlockMode.h"
#include "server/MemberMode.h"
#include "server/PoliceMode.h"
#include "support/FakeDoorlock.h"
#include "support/FakePolice.h"
#include "text/LocalText.h"
#include "text/TextConversion.h"

namespace kq::gui::test {

namespace {

const QString kTitle = "KavrinQelt会员卡接口";
const QString kStart = "会员卡接口监听服务器已经启动...";
const QString kStop = "接口监听服务器已经停止。";
const QString kDoorlockTitle = "KavrinQelt门锁接口";
const QString kDoorlockStart = "门锁接口监听服务器已经启动...";
const QString kPoliceTitle = "KavrinQelt公安接口";
const QString kPoliceStart = "公安接口监听服务器已经启动...";

QString MemoText(TMainForm& form) {
  return form.findChild<QPlainTextEdit*>("InfoMemo")->toPlainText();
}

QAction* Action(TMainForm& form, const char* name) { return form.findChild<QAction*>(name); }

// The texts of a menu's entries, "-" for a separator.
QStringList Entries(QMenu* menu) {
  QStringList entries;
  for (QAction* action : menu->actions()) {
    entries << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
  }
  return entries;
}

// The window's dialogs, counting the reader settings dialog instead of
// showing it.
class CountingDialogs : public TWindowDialogs {
 public:
  void ShowReaderSettings(TOption&) override { ++reader_settings; }
  int reader_settings = 0;
};

// Another program's socket listening on all IPv4 addresses at a port.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port) : acceptor_(io_) {
    asio::error_code error;
    acceptor_.open(asio::ip::tcp::v4(), error);
    // Beside the fixture's reservation of the port, which also sets it.
    if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind({asio::ip::address_v4::any(), port}, error);
    if (!error) acceptor_.listen(1, error);
    listening_ = !error;
  }
  bool listening() const { return listening_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  bool listening_ = false;
};

}  // namespace

class MainFormTest : public QObject {
  Q_OBJECT

 private slots:
  // Creation: the mode's title on window and application, the start message
  // shown and the listener serving; the menus, tool bar and views in place.
  // Qt's application display name stays unset (Qt would append it to every
  // caption): the error box's caption is the title alone.
  void creation() {
    ServerFixture server;
    TMainForm form(*server.run, dialogs_);
    form.show();
    QCOMPARE(form.windowTitle(), kTitle);
    QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    QCOMPARE(ApplicationTitle(), kTitle);
    QCOMPARE(MemoText(form), kStart);
    QVERIFY(kq::test::PortAcceptsConnections(server.port));
    BoxInfo error_box;
    {
      ModalDriver driver;
      driver.Box(&error_box);
      ShowApplicationError(QStringLiteral("Terminate Thread Timeout"));
      QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    }
    QCOMPARE(error_box.title, kTitle);

    const QList<QAction*> menus = form.menuBar()->actions();
    QCOMPARE(menus.size(), 3);
    QCOMPARE(menus[0]->text(), "文件(&F)");
    QCOMPARE(menus[1]->text(), "工具(&T)");
    QCOMPARE(menus[2]->text(), "帮助(&H)");
    QCOMPARE(Entries(menus[0]->menu()), QStringList({"ExitAction"}));
    QCOMPARE(Entries(menus[1]->menu()),
             QStringList({"OptionAction", "TestAction", "-", "ChangePasswordAction"}));
    QCOMPARE(Entries(menus[2]->menu()), QStringList({"AboutAction"}));

    const struct {
      const char* name;
      const char* caption;
      int image;
    } actions[] = {{"ExitAction", "退出(&X)", 3},
                   {"OptionAction", "选项(&O)...", 0},
                   {"ChangePasswordAction", "更改管理员密码(&C)", 1},
                   {"AboutAction", "关于(&A)...", 2},
                   {"TestAction", "测试(&T)", -1}};
    for (const auto& expected : actions) {
      QAction* action = Action(form, expected.name);
      QVERIFY2(action != nullptr, expected.name);
      QCOMPARE(action->text(), QString::fromUtf8(expected.caption));
      QCOMPARE(action->property("imageIndex").toInt(), expected.image);
      QCOMPARE(action->icon().isNull(), expected.image < 0);
    }

    // Tool bar, left to right.
    auto* tool_bar = form.findChild<QToolBar*>("ToolBar");
    QStringList buttons;
    for (QAction* action : tool_bar->actions()) {
      buttons << tool_bar->widgetForAction(action)->objectName();
    }
    QCOMPARE(buttons, QStringList({"OptionButton", "ChangePasswordButton", "ToolSeparator1",
                                   "HelpButton", "ToolSeparator2", "ExitButton"}));
    QCOMPARE(tool_bar->findChild<QWidget*>("ToolSeparator1")->width(), 8);
    QCOMPARE(tool_bar->height(), 25);

    // InfoMemo: fixed at 0, 24 of the client area, editable, wrapping, no
    // scroll bars; it keeps its size when the window is resized.
    auto* memo = form.findChild<QPlainTextEdit*>("InfoMemo");
    QCOMPARE(memo->geometry(), QRect(0, 24, 857, 401));
    QVERIFY(!memo->isReadOnly());
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    form.resize(1200, 800);
    QCOMPARE(memo->geometry(), QRect(0, 24, 857, 401));
    QCOMPARE(form.statusBar()->currentMessage(), QString());
    QCOMPARE(form.statusBar()->height(), 21);

    QCOMPARE(form.centralWidget()->width(), 1200);
    QCOMPARE(tool_bar->width(), 1200);
  }

  // Closing asks for the password: a wrong one is refused with its box, the
  // right one closes; the listener then stops and the stop message follows.
  void closeWithWrongThenRightPassword() {
    ServerFixture server;
    TMainForm form(*server.run, dialogs_);
    form.show();
    BoxInfo refused;
    ModalDriver driver;
    driver.Password("Tamrel").Box(&refused).Password("tamrel");
    QVERIFY(form.close());
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QCOMPARE(refused.text, "密码错误 ！");
    QVERIFY(form.IsClosed());
    form.FormDestroy();
    QVERIFY(!kq::test::PortAcceptsConnections(server.port));
    QCOMPARE(MemoText(form), kStart + "\n" + kStop);
  }

  // Cancel on the close query, by the close box and by the exit command,
  // keeps the window open and the listener serving.
  void closeCancelled() {
    ServerFixture server;
    TMainForm form(*server.run, dialogs_);
    form.show();
    ModalDriver driver;
    BoxInfo refused;
    driver.CancelPassword().Password("wrong").Box(&refused).CancelPassword();
    QVERIFY(!form.close());
    Action(form, "ExitAction")->trigger();
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QVERIFY(driver.AllStepsTaken());
    QVERIFY(!form.IsClosed());
    QVERIFY(form.isVisible());
    QVERIFY(kq::test::PortAcceptsConnections(server.port));
    QCOMPARE(MemoText(form), kStart);
  }

  // A port held by another socket: the bind failure in the error box, the
  // start message shown all the same, and the window works without listener.
  void bindFailure() {
    ServerFixture server;
    PortHolder holder(server.port);
    QVERIFY(holder.listening());
    BoxInfo box;
    std::optional<ModalDriver> driver(std::in_place);
    driver->Box(&box);
    TMainForm form(*server.run, dialogs_);
    form.show();
    QVERIFY2(driver->Errors().isEmpty(), qPrintable(driver->Errors().join('\n')));
    driver.reset();
    QCOMPARE(box.text, "Could not bind socket. Address and port are already in use.");
    QCOMPARE(box.title, kTitle);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY(form.isVisible());
    QVERIFY(!server.run->Active());
    QCOMPARE(MemoText(form), kStart);

    ModalDriver closing;
    closing.Password("tamrel");
    QVERIFY(form.close());
    form.FormDestroy();
    QVERIFY2(closing.Errors().isEmpty(), qPrintable(closing.Errors().join('\n')));
  }

  // The Option command needs the password before the device's settings
  // dialog; the change password command too. Test and About need none.
  void commandGuards() {
    CountingDialogs dialogs;
    const int& shown = dialogs.reader_settings;
    ServerFixture server({.dialogs = &dialogs});
    TMainForm form(*server.run, dialogs);
    BoxInfo refused;
    ModalDriver driver;
    driver.Password("wrong")
        .Box(&refused)
        .CancelPassword()    // Option refused
        .Password("tamrel")  // Option passes
        .CancelPassword()    // change refused
        .Password("tamrel")
        .Dialog("ChangePasswordForm", nullptr, "btnCancel")  // change passes
        .CloseBox("MemberTestForm")                          // Test, no password
        .Dialog("AboutForm", nullptr, "btnOK");              // About
    Action(form, "OptionAction")->trigger();
    QCOMPARE(shown, 0);
    Action(form, "OptionAction")->trigger();
    QCOMPARE(shown, 1);
    Action(form, "ChangePasswordAction")->trigger();
    Action(form, "ChangePasswordAction")->trigger();
    Action(form, "TestAction")->trigger();
    Action(form, "AboutAction")->trigger();
    QVERIFY(driver.AllStepsTaken());
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
  }

  // No device in the mode (a card type not exactly "Mifare1"; a door-lock or
  // police mode started without --device): Option asks for the password and then
  // does nothing; Test does nothing (no dialog opens).
  void noDevice_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("extra");
    QTest::newRow("member card, type mifare1") << "member"
                                               << "[MemberOption]\r\nCardTypeName=mifare1\r\n";
    QTest::newRow("door lock without device") << "doorlock"
                                              << "";
    QTest::newRow("police without device") << "police"
                                           << "";
  }
  void noDevice() {
    QFETCH(QString, mode);
    QFETCH(QString, extra);
    CountingDialogs dialogs;
    const QByteArray mode_name = mode.toUtf8();
    ServerFixture server(
        {.extra = extra.toStdString(), .mode = mode_name.constData(), .dialogs = &dialogs});
    if (mode == "member") QVERIFY(server.ModeAs<TMemberMode>().Device() == nullptr);
    if (mode == "doorlock") QVERIFY(server.ModeAs<TDoorlockMode>().Device() == nullptr);
    if (mode == "police") QVERIFY(server.ModeAs<TPoliceMode>().Device() == nullptr);
    TMainForm form(*server.run, dialogs);
    ModalDriver driver;
    driver.Password("tamrel");
    Action(form, "OptionAction")->trigger();
    Action(form, "TestAction")->trigger();
    QVERIFY(driver.AllStepsTaken());
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QCOMPARE(dialogs.reader_settings, 0);
  }

  // A simulated device has no settings: Option asks for the password, then
  // a plain box says so and names the device's files in the data directory.
  void simulatedDeviceOption_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("text");
    QTest::newRow("door lock") << "doorlock"
                               << "模拟发卡器没有可以设置的选项。它的文件:\n%1SimDoorlock.ini "
                                  "(发卡器状态)\n%1SimDoorlockCards.txt (发卡记录)";
    QTest::newRow("police")
        << "police"
        << "模拟公安设备没有可以设置的选项。它的文件:\n%1SimGuest.ini (客人记录)";
  }
  void simulatedDeviceOption() {
    QFETCH(QString, mode);
    QFETCH(QString, text);
    const QByteArray mode_name = mode.toUtf8();
    ServerFixture server({.mode = mode_name.constData(), .sim_device = true});
    TMainForm form(*server.run, dialogs_);
    BoxInfo box;
    ModalDriver driver;
    driver.Password("tamrel").Box(&box);
    Action(form, "OptionAction")->trigger();
    QVERIFY(driver.AllStepsTaken());
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QCOMPARE(box.title, mode == "police" ? kPoliceTitle : kDoorlockTitle);
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.text, text.arg(QString::fromStdString(server.process->dir)));
  }

  // Door-lock mode with the simulated device: the mode's title and start
  // message, the listener on DoorlockPortNo, Test opens the door-lock test
  // dialog (no owner, no password) on the device, which writes and reads a
  // card; the About box names the mode.
  void doorlockMode() {
    ServerFixture server({.mode = "doorlock", .sim_device = true});
    QVERIFY(server.ModeAs<TDoorlockMode>().Device() != nullptr);
    TMainForm form(*server.run, dialogs_);
    form.show();
    QCOMPARE(form.windowTitle(), kDoorlockTitle);
    QCOMPARE(ApplicationTitle(), kDoorlockTitle);
    QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    QCOMPARE(MemoText(form), kDoorlockStart);
    QVERIFY(kq::test::PortAcceptsConnections(server.port));

    QString about_caption;
    QWidget* test_owner = &form;
    QString card_no;
    std::optional<ModalDriver> driver(std::in_place);
    driver
        ->Then([&](QWidget* modal) -> ModalDriver::Answer {
          test_owner = modal->parentWidget();
          QPointer<QWidget> test = modal;
          return [&card_no, test] {
            if (test == nullptr || test->objectName() != "DoorlockTestForm") return;
            QTest::mouseClick(test->findChild<QPushButton*>("WriteCardBtn"), Qt::LeftButton);
            QTest::mouseClick(test->findChild<QPushButton*>("ReadCardBtn"), Qt::LeftButton);
            card_no = test->findChild<QLineEdit*>("CardNoTxt")->text();
          };
        })
        .CloseBox("DoorlockTestForm")
        .Then([&](QWidget* modal) -> ModalDriver::Answer {
          about_caption = modal->windowTitle();
          return [] {};
        })
        .Dialog("AboutForm", nullptr, "btnOK");
    Action(form, "TestAction")->trigger();
    Action(form, "AboutAction")->trigger();
    QVERIFY(driver->AllStepsTaken());
    QVERIFY2(driver->Errors().isEmpty(), qPrintable(driver->Errors().join('\n')));
    driver.reset();
    QVERIFY(test_owner == nullptr);
    QCOMPARE(card_no, "1");  // the simulated encoder's first card
    QCOMPARE(about_caption, "关于 " + kDoorlockTitle);

    ModalDriver closing;
    closing.Password("tamrel");
    QVERIFY(form.close());
    QVERIFY2(closing.Errors().isEmpty(), qPrintable(closing.Errors().join('\n')));
    form.FormDestroy();
    QCOMPARE(MemoText(form), kDoorlockStart + "\n" + kStop);
    QVERIFY(!kq::test::PortAcceptsConnections(server.port));
  }

  // Police mode: its title and start message; Test (no password) shows the
  // device's record as its Guest element in a plain box captioned with the
  // application title, a plain word when there is none, and a GenderID that
  // is no integer in the error box; Option asks for the password, then calls
  // the device's ShowOption.
  void policeCommands() {
    auto device = std::make_shared<kq::test::FakePolice>();
    ServerFixture server({.mode = "police"});
    server.ModeAs<TPoliceMode>().UseDevice(device);
    server.run = std::make_unique<TServingRun>(*server.process);  // its handler serves the fake
    TMainForm form(*server.run, dialogs_);
    QCOMPARE(form.windowTitle(), kPoliceTitle);
    QCOMPARE(MemoText(form), kPoliceStart);
    QVERIFY(kq::test::PortAcceptsConnections(server.port));

    TGuestRecord record;
    record.RoomNo = LocalText("0101");
    record.Name = LocalFromUtf8("张三");
    record.GenderID = LocalText("1");
    record.Address = LocalText("A<B");
    BoxInfo shown, none, bad;
    ModalDriver driver;
    driver.Box(&shown).Box(&none).Box(&bad).CancelPassword().Password("tamrel");
    device->SetRecord(record);
    Action(form, "TestAction")->trigger();
    device->SetRecord(std::nullopt);
    Action(form, "TestAction")->trigger();
    record.GenderID = LocalText("male");
    device->SetRecord(record);
    Action(form, "TestAction")->trigger();
    Action(form, "OptionAction")->trigger();
    QCOMPARE(device->option_calls(), 0);
    Action(form, "OptionAction")->trigger();
    QCOMPARE(device->option_calls(), 1);
    QVERIFY(driver.AllStepsTaken());
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));

    QCOMPARE(shown.title, kPoliceTitle);
    QCOMPARE(shown.icon, QMessageBox::NoIcon);
    QCOMPARE(shown.text,
             QString("<Guest><RoomNo>0101</RoomNo><EnterTime></EnterTime><IdCardTypeID>11"
                     "</IdCardTypeID><IdCardNo></IdCardNo><Name>张三</Name><Nationality>"
                     "</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
                     "<CountryCode></CountryCode><ProvinceCode></ProvinceCode><Address>A&lt;B"
                     "</Address><Birthday></Birthday></Guest>"));
    QCOMPARE(none.title, kPoliceTitle);
    const std::string_view no_record = TPoliceMode::kNoGuestRecord.bytes();
    QCOMPARE(none.text, QString::fromUtf8(no_record.data(), no_record.size()));
    QCOMPARE(bad.title, kPoliceTitle);
    QCOMPARE(bad.icon, QMessageBox::Critical);
    QCOMPARE(bad.text, QString("'male' is not a valid integer value."));
  }

  // Door-lock mode: Option asks for the password, then shows the device's
  // own settings (its ShowOption).
  void doorlockCommands() {
    auto device = std::make_shared<kq::test::FakeDoorlock>();
    {
      ServerFixture server({.mode = "doorlock"});
      server.ModeAs<TDoorlockMode>().UseDevice(device);
      server.run = std::make_unique<TServingRun>(*server.process);  // its handler serves the fake
      TMainForm form(*server.run, dialogs_);
      ModalDriver driver;
      driver.CancelPassword().Password("tamrel");
      Action(form, "OptionAction")->trigger();
      QVERIFY(device->Calls().empty());
      Action(form, "OptionAction")->trigger();
      QVERIFY(device->Operations() == std::vector<std::string>{"ShowOption"});
      QVERIFY(driver.AllStepsTaken());
      QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    }
  }

  // SIGTERM while the password dialog is open: the dialog is ended, the
  // window closes without the password and RunMainWindow returns with the
  // listener stopped.
  void terminationSignal() {
    ServerFixture server;
    TTerminationSignals termination;
    bool served = false;
    QTimer::singleShot(0, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TMainForm*>(widget)) {
          served = kq::test::PortAcceptsConnections(server.port);
          Action(*form, "ExitAction")->trigger();
        }
      }
    });
    ModalDriver driver;
    driver.Then([&termination](QWidget* modal) -> ModalDriver::Answer {
      if (modal->objectName() == "CheckPasswordForm") RequestStopFromOutside();
      return UntilArrived(termination);
    });
    RunMainWindow(*server.process, dialogs_);
    QVERIFY(served);
    QVERIFY(termination.Arrived());
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QVERIFY(!kq::test::PortAcceptsConnections(server.port));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  // SIGTERM while the bind failure's error box is up during creation: the box
  // is ended without an operator, the window is never shown and
  // RunMainWindow returns.
  void terminationSignalDuringCreation() {
    ServerFixture server;
    PortHolder holder(server.port);
    QVERIFY(holder.listening());
    TTerminationSignals termination;
    BoxInfo box;
    ModalDriver driver;
    driver.Then([&](QWidget* modal) -> ModalDriver::Answer {
      if (auto* shown = qobject_cast<QMessageBox*>(modal)) {
        box.seen = true;
        box.text = shown->text();
      }
      RequestStopFromOutside();
      return UntilArrived(termination);
    });
    RunMainWindow(*server.process, dialogs_);
    QVERIFY(termination.Arrived());
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QVERIFY(driver.AllStepsTaken());
    QCOMPARE(box.text, "Could not bind socket. Address and port are already in use.");
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

 private:
  // The answer to a modal widget after raising SIGTERM. The request reaches
  // the window through the stop requests' own thread, as a call queued to
  // `termination`: the answer delivers only such calls until it has arrived
  // and ended the widget. Running the whole event loop instead would let the
  // driver see the widget still up and take it for a new one.
  static ModalDriver::Answer UntilArrived(TTerminationSignals& termination) {
    return [&termination] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!termination.Arrived() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::sendPostedEvents(&termination, QEvent::MetaCall);
        std::this_thread::yield();
      }
    };
  }

  TWindowDialogs dialogs_;
};

int RunMainFormTests(int argc, char** argv) {
  MainFormTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace kq::gui::test

#include "MainFormTest.moc"
