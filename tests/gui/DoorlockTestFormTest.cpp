// The door-lock test dialog driving a recording device, with the real card
// issuer and record store (Client.db in a temporary directory).
#include <sqlite3.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <string>

#include "GuiTestSupport.h"
#include "GuiTests.h"
#include "doorlock/CardIssuer.h"
#include "doorlock/SqliteRecordStore.h"
#include "gui/ApplicationError.h"
#include "gui/DoorlockTestForm.h"
#include "settings/SysOption.h"
#include "support/FakeDoorlock.h"
#include "text/DateTime.h"
#include "text/TextConversion.h"

namespace kq::gui::test {

namespace {

using kq::test::StoreWatchingDoorlock;

// Builds a local civil date-time; seconds default to zero, so At(..., 10, 15) means 10:15:00.
TDateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
  return TDateTime::FromCivil({year, month, day, hour, minute, second});
}

// The fixed clock most tests give the issuer, so the dialog's default times and any DelayMinutes
// arithmetic come out the same on every run.
const TDateTime kNow = At(2024, 3, 1, 10, 15);

// The door-lock settings (defaults until a test sets them), Client.db in a
// temporary directory, a recording device and an issuer whose clock says
// `now` (the machine's clock when `now` is zero).
class Desk {
 public:
  // Members are built in declaration order: dir first, so Option.ini and the store's path exist
  // before use, then the device and issuer get the built option and store objects; a zero now
  // gives the issuer a default-constructed Clock.
  explicit Desk(TDateTime now = kNow)
      : sys_option(std::make_shared<TSysOption>(dir.File("Option.ini"))),
        store(std::make_shared<TSqliteRecordStore>(dir.path() + "/", nullptr)),
        device(std::make_shared<StoreWatchingDoorlock>(store)),
        issuer(sys_option, store,
               now.IsZero() ? TCardIssuer::Clock() : TCardIssuer::Clock([now] { return now; })) {
    // Loading and opening run once every member exists; tests then change options in memory with
    // Set before building the dialog.
    sys_option->Load();
    store->Open();
  }

  // Rows of the issue journal in Client.db.
  int JournalRows() const {
    // Opens Client.db read-only on its own connection, apart from the store's; -1 is returned
    // where the open, prepare or step fails, so a missing table never reads as zero rows.
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(store->DatabasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "select count(*) from T_IssueCardRecord", -1, &statement,
                             nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        rows = sqlite3_column_int(statement, 0);
      }
      // sqlite3_finalize on a null statement does nothing, so this runs whether or not prepare
      // succeeded.
      sqlite3_finalize(statement);
    }
    // Closed even when the open failed, since sqlite3_open_v2 can still hand back a handle that
    // must be released.
    sqlite3_close(db);
    return rows;
  }

  kq::test::TempDir dir;
  std::shared_ptr<TSysOption> sys_option;
  std::shared_ptr<TSqliteRecordStore> store;
  // Built on the store; the copy test reads its room_time_at_issue, the room's time as it stood
  // when the device was called.
  std::shared_ptr<StoreWatchingDoorlock> device;
  TCardIssuer issuer;
};

// Wraps raw bytes so QCOMPARE prints both sides on a mismatch, also for fields in the local
// encoding.
QByteArray Bytes(const std::string& bytes) { return QByteArray::fromStdString(bytes); }

// The device's recorded operation names as a QStringList, to compare against a literal list.
QStringList Operations(const kq::test::FakeDoorlock& device) {
  QStringList names;
  for (const std::string& name : device.Operations()) names << QString::fromStdString(name);
  return names;
}

QLineEdit* Edit(QWidget* form, const char* name) { return form->findChild<QLineEdit*>(name); }

// Clicks through QTest with the left button, so the button's clicked signal fires as it would for
// a user.
void Press(QWidget* form, const char* name) {
  QTest::mouseClick(form->findChild<QPushButton*>(name), Qt::LeftButton);
}

// Types the room and the two date-times.
void Fill(QWidget* form, const QString& building, const QString& floor, const QString& room,
          const QString& check_in, const QString& check_out) {
  // Only fills the fields; nothing is read until a button is pressed.
  Edit(form, "RoomBuildingCodeTxt")->setText(building);
  Edit(form, "RoomFloorCodeTxt")->setText(floor);
  Edit(form, "RoomNoTxt")->setText(room);
  Edit(form, "CheckInDateTimeTxt")->setText(check_in);
  Edit(form, "CheckOutDateTimeTxt")->setText(check_out);
}

}  // namespace

// Each slot builds its own Desk and dialog, so no state carries from one test function or data row
// to the next.
class DoorlockTestFormTest : public QObject {
  Q_OBJECT

 private slots:
  // Caption, fixed size, font, and the controls row by row with their texts
  // and defaults; no button closes the dialog on Enter.
  void layout() {
    Desk desk;
    TDoorlockTestForm form(desk.device, desk.issuer);
    QCOMPARE(form.windowTitle(), "测试");
    QCOMPARE(form.size(), QSize(599, 394));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.font().family(), "MS Sans Serif");
    QCOMPARE(form.font().pointSize(), 8);

    // Listed in reading order; the row numbers only group the controls and are checked against
    // geometry below.
    const struct {
      int row;
      const char* name;
      // Left null for the two date edits, whose defaults depend on the clock.
      const char* text;  // caption, or an edit's default
    } controls[] = {
        {1, "OpenPortBtn", "打开串口"},
        {1, "beepBtn", "Beep"},
        {1, "ClosePortBtn", "关闭串口"},
        {2, "Label2", "楼号:"},
        {2, "RoomBuildingCodeTxt", "00"},
        {2, "Label3", "楼层:"},
        {2, "RoomFloorCodeTxt", "01"},
        {2, "Label4", "房号:"},
        {2, "RoomNoTxt", "01"},
        {3, "Label7", "起始时间："},
        {3, "CheckInDateTimeTxt", nullptr},
        {3, "Label8", "到"},
        {3, "CheckOutDateTimeTxt", nullptr},
        {4, "IsCopyCheckBox", "复制"},
        {4, "WriteCardBtn", "写卡"},
        {5, "Label1", "卡号"},
        {5, "CardNoTxt", ""},
        {5, "ReadCardBtn", "读卡"},
        {5, "EraseCardBtn", "销卡"},
    };
    QWidget* previous = nullptr;
    int previous_row = 0;
    for (const auto& expected : controls) {
      auto* widget = form.findChild<QWidget*>(expected.name);
      QVERIFY2(widget != nullptr, expected.name);
      // Every control must lie wholly inside the dialog's rectangle.
      QVERIFY2(form.rect().contains(widget->geometry()), expected.name);
      if (expected.text != nullptr) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
        QCOMPARE(text, QString::fromUtf8(expected.text));
      }
      // No push button is default or auto-default, so Enter in an edit presses nothing.
      if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QVERIFY2(!button->autoDefault() && !button->isDefault(), expected.name);
      }
      // One row: centres level, left to right; the next row lies below.
      const int centre = widget->geometry().center().y();
      // Within a row, centres may differ by at most 3 pixels and each control starts at or right
      // of the previous one's right edge; a new row starts below the previous control's bottom.
      if (previous != nullptr && expected.row == previous_row) {
        QVERIFY2(qAbs(centre - previous->geometry().center().y()) <= 3, expected.name);
        QVERIFY2(widget->x() >= previous->geometry().right(), expected.name);
      } else if (previous != nullptr) {
        QVERIFY2(widget->y() > previous->geometry().bottom(), expected.name);
      }
      previous = widget;
      previous_row = expected.row;
    }
    QVERIFY(!form.findChild<QCheckBox*>("IsCopyCheckBox")->isChecked());
  }

  // Each row gives the issuer's clock and the expected start and end texts; for example 00:30:05
  // gives a start of 23:30:05 the day before, and the rows also cross a leap-year February end and
  // a year end.
  void creationFillsTimes_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("check_in");
    QTest::addColumn<QString>("check_out");
    QTest::newRow("morning") << QDateTime(QDate(2024, 3, 1), QTime(10, 15)) << "2024-03-01 09:15:00"
                             << "2024-03-03 10:15:00";
    QTest::newRow("after midnight, leap year")
        << QDateTime(QDate(2024, 2, 28), QTime(0, 30, 5)) << "2024-02-27 23:30:05"
        << "2024-03-01 00:30:05";
    QTest::newRow("year end") << QDateTime(QDate(2023, 12, 31), QTime(23, 0))
                              << "2023-12-31 22:00:00"
                              << "2024-01-02 23:00:00";
  }
  // The start field one hour before now, the end field two days after.
  void creationFillsTimes() {
    QFETCH(QDateTime, now);
    QFETCH(QString, check_in);
    QFETCH(QString, check_out);
    // The QDateTime only carries the row's value; its parts are copied into the TDateTime the
    // issuer's clock returns.
    Desk desk(At(now.date().year(), now.date().month(), now.date().day(), now.time().hour(),
                 now.time().minute(), now.time().second()));
    TDoorlockTestForm form(desk.device, desk.issuer);
    QCOMPARE(Edit(&form, "CheckInDateTimeTxt")->text(), check_in);
    QCOMPARE(Edit(&form, "CheckOutDateTimeTxt")->text(), check_out);
  }

  // With the machine's clock: the times around the moment of creation.
  void creationUsesTheClock() {
    // A zero TDateTime makes Desk give the issuer the default clock.
    Desk desk(TDateTime{});
    const TDateTime before = LocalNow();
    TDoorlockTestForm form(desk.device, desk.issuer);
    const TDateTime after = LocalNow();
    const TDateTime check_in =
        StrToDateTime(Edit(&form, "CheckInDateTimeTxt")->text().toStdString());
    const TDateTime check_out =
        StrToDateTime(Edit(&form, "CheckOutDateTimeTxt")->text().toStdString());
    // The clock is read between before and after, so each field must fall within that window moved
    // back one hour, or forward two days (172800 s).
    QVERIFY(before.AddSeconds(-3600) <= check_in && check_in <= after.AddSeconds(-3600));
    QVERIFY(before.AddSeconds(2 * 86400) <= check_out && check_out <= after.AddSeconds(2 * 86400));
  }

  void writeWithStoreOff_data() {
    QTest::addColumn<bool>("copy");
    QTest::newRow("new card") << false;
    QTest::newRow("copy card") << true;
  }
  // The store off: the typed times go to the device as they are, not moved
  // by DelayMinutes or DelayMinutes2; the room parts separately, guest name
  // "Test" in GBK, no registration identifier. Nothing is shown.
  void writeWithStoreOff() {
    QFETCH(bool, copy);
    Desk desk;
    // Non-zero delays are set so that an unchanged start and end shows the store-off path ignores
    // them.
    desk.sys_option->DelayMinutes.Set(30);
    desk.sys_option->DelayMinutes2.Set(45);
    TDoorlockTestForm form(desk.device, desk.issuer);
    // The end text has surrounding spaces and no seconds, yet must still convert to 12:00:00.
    Fill(&form, "东1", "12", "08", "2024-05-06 14:00:00", " 2024-05-08 12:00 ");
    form.findChild<QCheckBox*>("IsCopyCheckBox")->setChecked(copy);
    Edit(&form, "CardNoTxt")->setText("77");
    // Created before the press so that any box the press opens is caught and listed in Errors.
    ModalDriver driver;  // no box expected
    Press(&form, "WriteCardBtn");
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));

    const std::vector<kq::test::FakeDoorlock::Call> calls = desk.device->Calls();
    QCOMPARE(calls.size(), size_t{1});
    const auto& call = calls[0];
    QCOMPARE(Bytes(call.operation), QByteArray("IssueCard"));
    QCOMPARE(Bytes(call.register_id), QByteArray());
    // The building goes to the device in the local encoding, not as UTF-8.
    QCOMPARE(Bytes(call.building), Bytes(Utf8ToLocal("东1")));
    QCOMPARE(Bytes(call.floor), QByteArray("12"));
    QCOMPARE(Bytes(call.room), QByteArray("08"));
    QCOMPARE(Bytes(call.guest), QByteArray("Test"));
    QVERIFY(call.start1 == At(2024, 5, 6, 14, 0));
    // The second start and end repeat the first ones.
    QVERIFY(call.start2 == call.start1);
    QVERIFY(call.end1 == At(2024, 5, 8, 12, 0));
    QVERIFY(call.end2 == call.end1);
    QCOMPARE(call.copy, copy);
    // A write leaves the card number field as typed.
    QCOMPARE(Edit(&form, "CardNoTxt")->text(), "77");
    // The store is off, so the room key built from building, floor and room, 东11208, has no
    // check-in time.
    QVERIFY(desk.store->GetLastCheckInTime(Utf8ToLocal("东11208")).IsZero());
  }

  // The store on, copy checked, a room never written: the room's row is
  // added (now - DelayMinutes) before the device is called, and that time
  // is the card's start; the journal gets its row.
  void writeCopyAddsRoomFirst() {
    Desk desk;
    desk.sys_option->UseNativeDoorlockDb.Set(true);
    desk.sys_option->SaveDoorlockRecord.Set(true);
    desk.sys_option->DelayMinutes.Set(10);
    TDoorlockTestForm form(desk.device, desk.issuer);
    form.findChild<QCheckBox*>("IsCopyCheckBox")->setChecked(true);
    Edit(&form, "CheckOutDateTimeTxt")->setText("2024-03-02 12:00:00");
    // The default room 00/01/01 gives the key 000101; its zero time shows the room was never
    // written before the press.
    QVERIFY(desk.store->GetLastCheckInTime("000101").IsZero());
    Press(&form, "WriteCardBtn");

    // With the clock at 10:15 and DelayMinutes 10, the start is 10:05 the same day.
    const TDateTime start = kNow.AddMinutes(-10);
    // The room row already held that start when the device was called, showing it is added first.
    QVERIFY(desk.device->room_time_at_issue == start);
    const std::vector<kq::test::FakeDoorlock::Call> calls = desk.device->Calls();
    QCOMPARE(calls.size(), size_t{1});
    QVERIFY(calls[0].start1 == start);
    QVERIFY(calls[0].end1 == At(2024, 3, 2, 12, 0));
    QVERIFY(calls[0].copy);
    QVERIFY(desk.store->GetLastCheckInTime("000101") == start);
    // SaveDoorlockRecord is on: one issue gives one journal row.
    QCOMPARE(desk.JournalRows(), 1);
  }

  // The message quotes the failing text as typed: an empty text, a day that does not exist, and
  // text that is no date.
  void conversionError_data() {
    QTest::addColumn<QString>("check_in");
    QTest::addColumn<QString>("check_out");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty start") << ""
                                 << "2024-03-03 10:15:00"
                                 << "'' is not a valid date and time.";
    QTest::newRow("no such day") << "2024-03-01 09:15:00"
                                 << "2024-02-30 10:00:00"
                                 << "'2024-02-30 10:00:00' is not a valid date and time.";
    QTest::newRow("Chinese text") << "明天"
                                  << "2024-03-03 10:15:00"
                                  << "'明天' is not a valid date and time.";
  }
  // A date-time that does not convert: the error box, and nothing written
  // to the device, the room table or the journal.
  void conversionError() {
    QFETCH(QString, check_in);
    QFETCH(QString, check_out);
    QFETCH(QString, message);
    Desk desk;
    desk.sys_option->UseNativeDoorlockDb.Set(true);
    desk.sys_option->SaveDoorlockRecord.Set(true);
    // The box's title must match the application title set here.
    SetApplicationTitle("KavrinQelt门锁接口");
    TDoorlockTestForm form(desk.device, desk.issuer);
    form.findChild<QCheckBox*>("IsCopyCheckBox")->setChecked(true);
    Edit(&form, "CheckInDateTimeTxt")->setText(check_in);
    Edit(&form, "CheckOutDateTimeTxt")->setText(check_out);
    BoxInfo box;
    ModalDriver driver;
    // Scripts one expected box and fills box with its text, title and icon; AllStepsTaken then
    // checks it was shown.
    driver.Box(&box);
    Press(&form, "WriteCardBtn");
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QVERIFY(driver.AllStepsTaken());
    QCOMPARE(box.text, message);
    QCOMPARE(box.title, "KavrinQelt门锁接口");
    QCOMPARE(box.icon, QMessageBox::Critical);
    // Conversion fails before anything is written: no device call, no room time, no journal row.
    QVERIFY(desk.device->Calls().empty());
    QVERIFY(desk.store->GetLastCheckInTime("000101").IsZero());
    QCOMPARE(desk.JournalRows(), 0);
  }

  void read_data() {
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("reported");
    QTest::addColumn<QString>("shown");
    QTest::newRow("card read") << true << qint64{4711} << "4711";
    QTest::newRow("no card") << false << qint64{0} << "0";
    QTest::newRow("failure with a number") << false << qint64{35} << "35";
  }
  // A read shows the number the device left, whatever the result.
  void read() {
    QFETCH(bool, ok);
    QFETCH(qint64, reported);
    QFETCH(QString, shown);
    Desk desk;
    // Makes the device report this result and number; the number is shown even when the result is
    // false.
    desk.device->Answer(ok, reported);
    TDoorlockTestForm form(desk.device, desk.issuer);
    // Stale text is put in first, so the test shows the read overwrites it, with 0 in the no-card
    // row.
    Edit(&form, "CardNoTxt")->setText("stale");
    ModalDriver driver;  // no box expected
    Press(&form, "ReadCardBtn");
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    QCOMPARE(Edit(&form, "CardNoTxt")->text(), shown);
    QCOMPARE(Operations(*desk.device), QStringList({"ReadCard"}));
  }

  // Open, beep, close and erase: one device call each; failures show nothing.
  void deviceButtons() {
    Desk desk;
    // Every call fails with 9, so this checks that failures neither open a box nor touch the card
    // number field.
    desk.device->Answer(false, 9);
    TDoorlockTestForm form(desk.device, desk.issuer);
    ModalDriver driver;  // no box expected
    for (const char* button : {"OpenPortBtn", "beepBtn", "ClosePortBtn", "EraseCardBtn"}) {
      Press(&form, button);
    }
    QVERIFY2(driver.Errors().isEmpty(), qPrintable(driver.Errors().join('\n')));
    // One operation per press, in the order the buttons were pressed.
    QCOMPARE(Operations(*desk.device), QStringList({"OpenPort", "Beep", "ClosePort", "EraseCard"}));
    QCOMPARE(Edit(&form, "CardNoTxt")->text(), QString());
  }
};

// Runs every private slot through QTest; returns non-zero if any check fails.
int RunDoorlockTestFormTests(int argc, char** argv) {
  DoorlockTestFormTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace kq::gui::test

#include "DoorlockTestFormTest.moc"
