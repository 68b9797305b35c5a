// The member-card test dialog driving the simulated reader.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "GuiTestSupport.h"
#include "GuiTests.h"
#include "gui/MemberTestForm.h"
#include "member/BaseMember.h"
#include "member/RfMember.h"
#include "server/MemberMode.h"

namespace kq::gui::test {

namespace {

QLineEdit* Edit(QWidget* form, const char* name) { return form->findChild<QLineEdit*>(name); }

void Press(QWidget* form, const char* name) {
  QTest::mouseClick(form->findChild<QPushButton*>(name), Qt::LeftButton);
}

// The reader handle of the fixture's card device.
int32_t ReaderHandle(const ServerFixture& server) {
  return static_cast<const TRfMember&>(*server.ModeAs<TMemberMode>().Device()).ReaderHandle();
}

}  // namespace

class MemberTestFormTest : public QObject {
  Q_OBJECT

 private slots:
  void channel_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("channel");
    QTest::newRow("hotel card") << "酒店会员卡" << -1;
    QTest::newRow("alliance card") << "Kavrin联盟卡" << 11;
    QTest::newRow("hotel card with a blank") << "酒店会员卡 " << 11;
    QTest::newRow("typed text") << "abc" << 11;
    QTest::newRow("empty") << "" << 11;
  }
  // The card kind follows the combo box's text; it starts on the hotel card.
  void channel() {
    QFETCH(QString, text);
    QFETCH(int, channel);
    TMemberTestForm form(nullptr);
    auto* combo = form.findChild<QComboBox*>("ChannelCmb");
    QCOMPARE(combo->currentText(), "酒店会员卡");
    QVERIFY(combo->isEditable());
    combo->setEditText(text);
    QCOMPARE(form.Channel(), channel);
  }

  void writeThenRead_data() {
    QTest::addColumn<QString>("card_kind");
    QTest::addColumn<QString>("card_no");
    QTest::newRow("hotel card") << "酒店会员卡"
                                << "8001";
    QTest::newRow("alliance card") << "Kavrin联盟卡"
                                   << "A-77123";
  }
  // A write puts CardNoEdit's number on the card; a read shows it again and
  // always empties PasswordEdit.
  void writeThenRead() {
    QFETCH(QString, card_kind);
    QFETCH(QString, card_no);
    ServerFixture server;
    TMemberTestForm form(server.ModeAs<TMemberMode>().Device());
    form.findChild<QComboBox*>("ChannelCmb")->setEditText(card_kind);
    Edit(&form, "CardNoEdit")->setText(card_no);
    Edit(&form, "PasswordEdit")->setText("not written");
    const std::string blank = kq::test::ReadFile(server.CardFile());
    Press(&form, "WriteCardBtn");
    QVERIFY(kq::test::ReadFile(server.CardFile()) != blank);

    Edit(&form, "CardNoEdit")->clear();
    Edit(&form, "PasswordEdit")->setText("stale");
    Press(&form, "ReadCardBtn");
    QCOMPARE(Edit(&form, "CardNoEdit")->text(), card_no);
    QCOMPARE(Edit(&form, "PasswordEdit")->text(), QString());
  }

  // A failed read (no card on the reader, or the reader closed) empties
  // both edits; opening the reader again makes reads work.
  void failedReadEmptiesEdits() {
    ServerFixture server;
    TMemberTestForm form(server.ModeAs<TMemberMode>().Device());
    Edit(&form, "CardNoEdit")->setText("8002");
    Press(&form, "WriteCardBtn");

    Press(&form, "ClosePortBtn");
    QCOMPARE(ReaderHandle(server), -1);
    Edit(&form, "PasswordEdit")->setText("stale");
    Press(&form, "ReadCardBtn");
    QCOMPARE(Edit(&form, "CardNoEdit")->text(), QString());
    QCOMPARE(Edit(&form, "PasswordEdit")->text(), QString());

    Press(&form, "OpenPortBtn");
    QVERIFY(ReaderHandle(server) > 0);
    Press(&form, "beepBtn");
    Press(&form, "ReadCardBtn");
    QCOMPARE(Edit(&form, "CardNoEdit")->text(), "8002");

    QCOMPARE(unlink(server.CardFile().c_str()), 0);
    Edit(&form, "PasswordEdit")->setText("stale");
    Press(&form, "ReadCardBtn");
    QCOMPARE(Edit(&form, "CardNoEdit")->text(), QString());
    QCOMPARE(Edit(&form, "PasswordEdit")->text(), QString());
  }

  // The tab order; an editable ChannelCmb is one stop.
  void tabOrder() {
    TMemberTestForm form(nullptr);
    QCOMPARE(TabChain(form.findChild<QWidget*>("OpenPortBtn"), 9),
             QStringList({"OpenPortBtn", "ClosePortBtn", "CardNoEdit", "PasswordEdit",
                          "ReadCardBtn", "WriteCardBtn", "beepBtn", "ChannelCmb", "OpenPortBtn"}));
  }
};

int RunMemberTestFormTests(int argc, char** argv) {
  MemberTestFormTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace kq::gui::test

#include "MemberTestFormTest.moc"
