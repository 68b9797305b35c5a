/*
 * Holds the password check dialog and two helpers that the change dialog also uses.
 * TrimPasswordText strips both kinds of entry alike, and MakePasswordEdit masks an edit with '*'.
 * OK compares the trimmed entry, through ToLocal, with the stored password and accepts only on
 * equality. CheckPassword turns that result into a bool.
 */
#include "gui/CheckPasswordForm.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>

#include "gui/ApplicationError.h"
#include "gui/Artwork.h"
#include "gui/GuiSetup.h"
#include "gui/GuiText.h"
#include "settings/SysOption.h"

namespace kq::gui {

QString TrimPasswordText(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text[begin].unicode() <= 32) ++begin;
  while (end > begin && text[end - 1].unicode() <= 32) --end;
  return text.mid(begin, end - begin);
}

namespace {

// A style of the application's kind (a new one: a proxy owns its base),
// but with '*' as the mask character of password fields (the styles' own is
// usually a dot). A style hint rather than a style sheet: the Windows
// build's Qt has no style sheets.
class PasswordMaskStyle : public QProxyStyle {
 public:
  PasswordMaskStyle() : QProxyStyle(QApplication::style()->name()) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

}  // namespace

void MakePasswordEdit(QLineEdit* edit) {
  edit->setEchoMode(QLineEdit::Password);
  // Each edit gets its own style object, parented to the edit so that it is deleted with it.
  auto* style = new PasswordMaskStyle;
  style->setParent(edit);  // a widget does not own its style
  edit->setStyle(style);
}

TCheckPasswordForm::TCheckPasswordForm(const TSysOption& sys_option, QWidget* owner)
    : QDialog(owner), sys_option_(sys_option) {
  setObjectName(QStringLiteral("CheckPasswordForm"));
  setWindowTitle(QStringLiteral("请输入管理员密码"));
  setFont(DialogFont());
  setFixedSize(306, 140);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(PasswordPicture(32));
  Image1->setGeometry(24, 28, 32, 32);

  password_label_ = new QLabel(QStringLiteral("密码："), this);
  password_label_->setObjectName(QStringLiteral("Label1"));
  // Placed at its top-left corner, then sized to fit its text.
  password_label_->move(68, 37);
  password_label_->adjustSize();

  edtPswd = new QLineEdit(this);
  edtPswd->setObjectName(QStringLiteral("edtPswd"));
  MakePasswordEdit(edtPswd);
  edtPswd->setGeometry(116, 32, 164, edtPswd->sizeHint().height());

  btnOK = new QPushButton(OkGlyph(), QStringLiteral("确定"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnOK->setGeometry(110, 92, 80, 28);

  btnCancel = new QPushButton(CancelGlyph(), QStringLiteral("取消"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(200, 92, 80, 28);

  setTabOrder(edtPswd, btnOK);
  setTabOrder(btnOK, btnCancel);
  edtPswd->setFocus();

  connect(btnOK, &QPushButton::clicked, this, [this] { Guarded([this] { btnOKClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TCheckPasswordForm::btnOKClick() {
  // Accepts only when the converted, trimmed entry equals the stored password exactly.
  if (ToLocal(TrimPasswordText(edtPswd->text())) == sys_option_.Password.Get()) {
    accept();
    return;
  }
  ShowMessageBox(this, QMessageBox::Critical, QStringLiteral("提示"),
                 QStringLiteral("密码错误 ！"));
  // On a wrong password, the dialog stays open with the entry kept and focus back in it for
  // another try.
  edtPswd->setFocus();
}

bool CheckPassword(const TSysOption& sys_option, QWidget* owner) {
  TCheckPasswordForm form(sys_option, owner);
  // True only when OK accepted; Cancel or closing the window gives false.
  return form.exec() == QDialog::Accepted;
}

}  // namespace kq::gui
