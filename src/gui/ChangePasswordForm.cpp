/*
 * Builds the password change dialog at fixed geometry. On OK, it compares the two entries with
 * each other before storing and saving the new password. The click runs inside Guarded, so if the
 * save throws, the old password is put back and the rethrown exception ends in the error box, with
 * the dialog still open.
 */
#include "gui/ChangePasswordForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <tuple>

#include "gui/ApplicationError.h"
#include "gui/Artwork.h"
#include "gui/CheckPasswordForm.h"
#include "gui/GuiSetup.h"
#include "gui/GuiText.h"
#include "settings/SysOption.h"

namespace kq::gui {

TChangePasswordForm::TChangePasswordForm(TSysOption& sys_option, QWidget* owner)
    : QDialog(owner), sys_option_(sys_option) {
  setObjectName(QStringLiteral("ChangePasswordForm"));
  setWindowTitle(QStringLiteral("更改管理员密码"));
  setFont(DialogFont());
  setFixedSize(346, 163);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(ChangePasswordPicture(48));
  Image1->setGeometry(18, 24, 48, 48);

  new_password_label_ = new QLabel(QStringLiteral("新密码："), this);
  new_password_label_->setObjectName(QStringLiteral("Label1"));
  confirm_password_label_ = new QLabel(QStringLiteral("新密码确认："), this);
  confirm_password_label_->setObjectName(QStringLiteral("Label2"));
  edtPswd = new QLineEdit(this);
  edtPswd->setObjectName(QStringLiteral("edtPswd"));
  edtConfirmPswd = new QLineEdit(this);
  edtConfirmPswd->setObjectName(QStringLiteral("edtConfirmPswd"));

  // Labels right-aligned against the edits' left edge.
  const int edit_height = edtPswd->sizeHint().height();
  // Both rows share one layout: labels 92 wide, ending at 168 and right-aligned beside edits that
  // start at 170. The rows sit at tops 24 and 62, each as high as an edit's size hint.
  for (auto [label, edit, top] :
       {std::tuple{new_password_label_, edtPswd, 24}, std::tuple{confirm_password_label_, edtConfirmPswd, 62}}) {
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(76, top, 92, edit_height);
    MakePasswordEdit(edit);
    edit->setGeometry(170, top, 156, edit_height);
  }

  btnOK = new QPushButton(OkGlyph(), QStringLiteral("确定"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnOK->setGeometry(156, 116, 80, 28);

  btnCancel = new QPushButton(CancelGlyph(), QStringLiteral("取消"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(246, 116, 80, 28);

  setTabOrder(edtPswd, edtConfirmPswd);
  setTabOrder(edtConfirmPswd, btnOK);
  setTabOrder(btnOK, btnCancel);
  edtPswd->setFocus();

  connect(btnOK, &QPushButton::clicked, this, [this] { Guarded([this] { btnOKClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TChangePasswordForm::btnOKClick() {
  const QString password = TrimPasswordText(edtPswd->text());
  // Both entries are trimmed alike, so spaces or control characters at either end never make them
  // differ; everything else must match exactly.
  if (password != TrimPasswordText(edtConfirmPswd->text())) {
    ShowMessageBox(this, QMessageBox::Critical, QStringLiteral("提示"),
                   QStringLiteral("您两次输入的密码不一致，请重新输入！"));
    return;
  }
  // Taken before Set so that the catch below can restore it.
  const std::string previous = sys_option_.Password.Get();
  sys_option_.Password.Set(ToLocal(password));
  try {
    sys_option_.Save();
  } catch (...) {
    // Keep memory and disk in agreement: the old password stays in force.
    sys_option_.Password.Set(previous);
    throw;
  }
  ShowMessageBox(this, QMessageBox::Information, QStringLiteral("提示"),
                 QStringLiteral("管理员密码更改成功！"));
  // Accepts only after the success box, so the caller's exec returns once the user has closed that
  // box.
  accept();
}

// The dialog lives on the stack, so it and its children are freed when exec returns.
void ChangePassword(TSysOption& sys_option, QWidget* owner) {
  TChangePasswordForm form(sys_option, owner);
  form.exec();
}

}  // namespace kq::gui
