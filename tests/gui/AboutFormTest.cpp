// The About box's texts in each mode.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "GuiTests.h"
#include "gui/AboutForm.h"

namespace kq::gui::test {

// Qt data-driven test: texts_data gives one row per mode, and texts builds the dialog for each row
// and checks its labels, size, picture, memo and OK button.
class AboutFormTest : public QObject {
  Q_OBJECT

 private slots:
  // Columns are the title passed to the dialog, the caption expected and the application title
  // expected; the row with an empty title expects a generic caption and the bare application name.
  void texts_data() {
    QTest::addColumn<QString>("mode_title");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("app_title");
    QTest::newRow("member card") << "KavrinQelt会员卡接口"
                                 << "关于 KavrinQelt会员卡接口"
                                 << "KavrinQelt会员卡接口";
    QTest::newRow("door lock") << "KavrinQelt门锁接口"
                               << "关于 KavrinQelt门锁接口"
                               << "KavrinQelt门锁接口";
    QTest::newRow("police") << "KavrinQelt公安接口"
                            << "关于 KavrinQelt公安接口"
                            << "KavrinQelt公安接口";
    QTest::newRow("no mode") << ""
                             << "关于..."
                             << "KavrinQelt";
  }
  void texts() {
    QFETCH(QString, mode_title);
    QFETCH(QString, caption);
    QFETCH(QString, app_title);
    TAboutForm form(mode_title);
    QCOMPARE(form.windowTitle(), caption);
    QCOMPARE(form.findChild<QLabel*>("lblAppTitle")->text(), app_title);
    QCOMPARE(form.findChild<QLabel*>("lblVersion")->text(), "版本 1.0.0.0");
    QCOMPARE(form.findChild<QLabel*>("lblCopyright")->text(), "Copyright © 2026 KavrinQelt");
    QVERIFY(!form.findChild<QLabel*>("lblCompany")->text().isEmpty());
    QCOMPARE(form.size(), QSize(413, 262));
    QCOMPARE(form.findChild<QLabel*>("Image1")->pixmap().size(), QSize(132, 238));
    auto* memo = form.findChild<QPlainTextEdit*>("mmo");
    // The memo is disabled and empty, yet keeps its vertical scroll bar always shown.
    QVERIFY(!memo->isEnabled());
    QVERIFY(memo->toPlainText().isEmpty());
    QCOMPARE(memo->size(), QSize(245, 125));
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    auto* ok = form.findChild<QPushButton*>("btnOK");
    QCOMPARE(ok->text(), "确定(&O)");
    form.show();
    // The dialog is shown first so the click can both accept it and hide it.
    ok->click();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QVERIFY(!form.isVisible());
  }
};

// Runs every private slot through QTest, each data function before its test; returns QTest's
// result, non-zero if any check fails.
int RunAboutFormTests(int argc, char** argv) {
  AboutFormTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace kq::gui::test

#include "AboutFormTest.moc"
