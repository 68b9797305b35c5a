/*
 * Builds the About box at fixed geometry: the picture on the left; the title, three text lines, a
 * disabled memo and the OK button to its right. All of them are children of the dialog and are
 * freed with it. The constructor sets the design texts first, and FormCreate then retitles the box
 * from the mode's title. ShowAbout runs the box modally on the stack.
 */
#include "gui/AboutForm.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "gui/Artwork.h"
#include "gui/GuiSetup.h"

namespace kq::gui {

TAboutForm::TAboutForm(const QString& mode_title, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("关于..."));
  setFont(DialogFont());
  setFixedSize(413, 262);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(10, 12, 132, 238);
  // The picture is drawn at the label's own size, 132 × 238, so it fills the label without being
  // scaled.
  Image1->setPixmap(AboutPicture(Image1->size()));

  constexpr int kLeft = 156;
  constexpr int kWidth = 245;
  lblAppTitle = new QLabel(QStringLiteral("KavrinQelt"), this);
  lblAppTitle->setObjectName(QStringLiteral("lblAppTitle"));
  QFont title_font = font();
  title_font.setPointSize(12);
  title_font.setBold(true);
  lblAppTitle->setFont(title_font);
  lblAppTitle->setGeometry(kLeft, 12, kWidth, 26);

  lblVersion = new QLabel(QString::fromUtf8(kVersionText), this);
  lblVersion->setObjectName(QStringLiteral("lblVersion"));
  lblCopyright = new QLabel(QString::fromUtf8(kCopyrightText), this);
  lblCopyright->setObjectName(QStringLiteral("lblCopyright"));
  lblCompany = new QLabel(QString::fromUtf8(kCompanyText), this);
  lblCompany->setObjectName(QStringLiteral("lblCompany"));
  int top = 44;
  for (QLabel* label : {lblVersion, lblCopyright, lblCompany}) {
    label->setGeometry(kLeft, top, kWidth, 18);
    top += 19;
  }

  mmo = new QPlainTextEdit(this);
  mmo->setObjectName(QStringLiteral("mmo"));
  mmo->setGeometry(kLeft, 104, kWidth, 125);
  mmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmo->setEnabled(false);

  btnOK = new QPushButton(QStringLiteral("确定(&O)"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  // A left edge of 156 + 245 − 80 = 321 puts the button's right edge on the texts' right edge,
  // 401.
  btnOK->setGeometry(kLeft + kWidth - 80, 234, 80, 24);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

  FormCreate(mode_title);
}

void TAboutForm::FormCreate(const QString& mode_title) {
  if (mode_title.isEmpty()) return;
  setWindowTitle(QStringLiteral("关于 ") + mode_title);
  lblAppTitle->setText(mode_title);
}

void ShowAbout(const QString& mode_title) {
  TAboutForm form(mode_title);
  form.exec();
}

}  // namespace kq::gui
