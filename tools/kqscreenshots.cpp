// kqscreenshots OUTDIR: opens the real operator window and each of its
// dialogs on a demonstration data directory (simulated reader, blank card;
// then the door-lock mode with the simulated encoder and the police mode's
// Test box on the simulated device) and saves a picture of
// each as OUTDIR/<name>.png. Meant to run under a
// virtual X server (scripts/screenshots.sh); no window manager is needed:
// each picture gets a plain title bar showing the window's own title.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <asio.hpp>
#include <cstdio>
#include <functional>
#include <memory>

#include "gui/AboutForm.h"
#include "gui/ApplicationError.h"
#include "gui/Artwork.h"
#include "gui/ChangePasswordForm.h"
#include "gui/CheckPasswordForm.h"
#include "gui/DoorlockTestForm.h"
#include "gui/GuiSetup.h"
#include "gui/MainForm.h"
#include "gui/MemberTestForm.h"
#include "gui/OptionForm.h"
#include "gui/WindowDialogs.h"
#include "reader/MifareCardFile.h"
#include "server/DoorlockMode.h"
#include "server/MemberMode.h"
#include "server/ModeTable.h"
#include "server/ServerProcess.h"
#include "server/ServingRun.h"
#include "settings/Option.h"
#include "text/TextConversion.h"

namespace {

using namespace kq;
using namespace kq::gui;

// The widget's picture under a title bar with its icon and title.
QImage Framed(QWidget* widget) {
  const QPixmap client = widget->grab();
  constexpr int kBar = 26;
  QImage image(client.width() + 2, client.height() + kBar + 1, QImage::Format_ARGB32);
  QPainter p(&image);
  p.fillRect(image.rect(), QColor(0x4a, 0x5a, 0x70));
  QLinearGradient bar(0, 0, 0, kBar);
  bar.setColorAt(0, QColor(0x5b, 0x7b, 0xa8));
  bar.setColorAt(1, QColor(0x3d, 0x5a, 0x85));
  p.fillRect(QRect(1, 1, image.width() - 2, kBar - 1), bar);
  widget->windowIcon().paint(&p, QRect(6, 5, 16, 16));
  QFont font = widget->font();
  font.setPointSize(9);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(28, 0, image.width() - 60, kBar), Qt::AlignVCenter | Qt::AlignLeft,
             widget->windowTitle());
  p.setPen(QPen(Qt::white, 1.6));
  const QPoint close(image.width() - 16, kBar / 2);
  p.drawLine(close + QPoint(-4, -4), close + QPoint(4, 4));
  p.drawLine(close + QPoint(4, -4), close + QPoint(-4, 4));
  p.drawPixmap(1, kBar, client);
  return image;
}

bool Save(QWidget* widget, const QString& dir, const char* name) {
  QApplication::processEvents();
  const QString path = dir + "/" + name + ".png";
  if (!Framed(widget).save(path)) {
    std::fprintf(stderr, "kqscreenshots: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// Shows `dialog` (not modally), lets `prepare` fill it, saves its picture.
bool Shoot(QWidget* dialog, const QString& dir, const char* name,
           const std::function<void()>& prepare = {}) {
  dialog->show();
  if (prepare) prepare();
  const bool saved = Save(dialog, dir, name);
  dialog->close();
  return saved;
}

// Reports the error box that a window's creation may show (a failed bind),
// which would otherwise wait for an operator; false once one was shown.
void WatchCreation(bool& ok) {
  QTimer::singleShot(0, [&ok] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      std::fprintf(stderr, "kqscreenshots: %s\n", qPrintable(box->text()));
      ok = false;
      box->close();
    }
  });
}

// A TCP port that nothing listens on at the moment.
uint16_t FreePort() {
  asio::io_context io;
  const asio::ip::tcp::acceptor acceptor(io, {asio::ip::tcp::v4(), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: kqscreenshots OUTDIR\n");
    return 2;
  }
  const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(out);
  SetUpApplication();

  QTemporaryDir data;
  const std::string dir = data.path().toStdString();
  const std::string card = dir + "/SimCard.mfd";
  MifareCardFile::Blank({0x5e, 0x11, 0xa7, 0x02}).Save(card);
  {
    // A free port, so that a running server is not disturbed; the member-card
    // and the door-lock windows use it one after the other.
    const QByteArray port = QByteArray::number(FreePort());
    QFile ini(data.filePath("Option.ini"));
    if (!ini.open(QIODevice::WriteOnly) || ini.write("[SysOption]\r\nMemberPortNo=" + port +
                                                     "\r\nDoorlockPortNo=" + port + "\r\n") < 0) {
      std::fprintf(stderr, "kqscreenshots: cannot write %s\n", qPrintable(ini.fileName()));
      return 1;
    }
  }
  TWindowDialogs dialogs;
  TServerProcess process(
      StartupOptions{dir, &DefaultModeRow(), ReaderChoice{"sim", "", card}, DeviceChoice{}},
      &dialogs);
  TServingRun run(process);

  bool ok = true;
  WatchCreation(ok);
  auto form = std::make_unique<TMainForm>(run, dialogs);
  form->show();
  ok &= Save(form.get(), out, "main-window");

  {
    // Dialogs owned by the window go before it.
    TCheckPasswordForm check(*process.sys_option, form.get());
    ok &= Shoot(&check, out, "check-password",
                [&] { check.findChild<QLineEdit*>("edtPswd")->setText("tamrel"); });
    TChangePasswordForm change(*process.sys_option, form.get());
    ok &= Shoot(&change, out, "change-password", [&] {
      change.findChild<QLineEdit*>("edtPswd")->setText("frontdesk");
      change.findChild<QLineEdit*>("edtConfirmPswd")->setText("frontdesk");
    });
    TAboutForm about(QString::fromUtf8(process.Mode().Title()));
    ok &= Shoot(&about, out, "about");
    TOptionForm option(*process.option);
    ok &= Shoot(&option, out, "reader-settings");
    TMemberTestForm test(static_cast<TMemberMode&>(process.Mode()).Device());
    ok &= Shoot(&test, out, "member-test",
                [&] { test.findChild<QLineEdit*>("CardNoEdit")->setText("8001"); });
  }

  // The error box as the bind failure shows it.
  QTimer::singleShot(0, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      ok &= Save(box, out, "error-box");
      box->close();
    }
  });
  ShowApplicationError(
      QStringLiteral("Could not bind socket. Address and port are already in use."));

  // The refused password.
  QTimer::singleShot(0, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      ok &= Save(box, out, "wrong-password");
      box->close();
    }
  });
  ShowMessageBox(form.get(), QMessageBox::Critical, QStringLiteral("提示"),
                 QStringLiteral("密码错误 ！"));
  form.reset();  // stops the member-card listener

  // The door-lock mode with the simulated encoder; the test dialog after
  // writing a card for the default room and reading it back.
  StartupOptions doorlock{dir, FindModeRow("doorlock"), ReaderChoice{}, DeviceChoice{}};
  doorlock.device.sim = true;
  TServerProcess doorlock_process(doorlock, &dialogs);
  TServingRun doorlock_run(doorlock_process);
  WatchCreation(ok);
  TMainForm doorlock_form(doorlock_run, dialogs);
  doorlock_form.show();
  ok &= Save(&doorlock_form, out, "main-window-doorlock");
  const auto& doorlock_mode = static_cast<const TDoorlockMode&>(doorlock_process.Mode());
  TDoorlockTestForm doorlock_test(doorlock_mode.Device(), *doorlock_mode.Issuer());
  ok &= Shoot(&doorlock_test, out, "doorlock-test", [&] {
    doorlock_test.findChild<QPushButton*>("WriteCardBtn")->click();
    doorlock_test.findChild<QPushButton*>("ReadCardBtn")->click();
  });

  // The police mode's Test command on the simulated device's guest record.
  {
    QFile guest(data.filePath("SimGuest.ini"));
    const std::string text = Utf8ToLocal(
        "[Guest]\r\nRoomNo=0808\r\nEnterTime=2026-12-12 14:05:00\r\n"
        "IdCardNo=110101199001011234\r\nName=张三\r\nNationality=汉\r\nGenderID=1\r\n"
        "CountryCode=CHN\r\nProvinceCode=11\r\nAddress=北京市东城区\r\nBirthday=1990-01-01\r\n");
    ok &= guest.open(QIODevice::WriteOnly) &&
          guest.write(text.data(), static_cast<qint64>(text.size())) > 0;
  }
  StartupOptions police{dir, FindModeRow("police"), ReaderChoice{}, DeviceChoice{}};
  police.device.sim = true;
  TServerProcess police_process(police, &dialogs);
  SetApplicationTitle(QString::fromUtf8(police_process.Mode().Title()));
  QTimer::singleShot(0, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      ok &= Save(box, out, "police-test");
      box->close();
    }
  });
  police_process.Mode().ShowTest(police_process, dialogs);
  return ok ? 0 : 1;
}
