// The administrator password change dialog.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kq {
class TSysOption;
}

namespace kq::gui {

// "更改管理员密码": the new password and its confirmation, both masked.
// OK compares the two trimmed entries exactly: when they differ it shows
// "您两次输入的密码不一致，请重新输入！" and stays open; when they agree it
// stores the new password, saves the system settings and reports
// "管理员密码更改成功！" before closing with Accepted. A failing save is shown
// in the application error box, the dialog stays open and the password in
// memory stays the old one, as on disk.
class TChangePasswordForm : public QDialog {
  Q_OBJECT

 public:
  TChangePasswordForm(TSysOption& sys_option, QWidget* owner);

 private slots:
  void btnOKClick();

 private:
  TSysOption& sys_option_;
  QLabel* Image1;
  QLabel* new_password_label_;
  QLineEdit* edtPswd;
  QLabel* confirm_password_label_;
  QLineEdit* edtConfirmPswd;
  QPushButton* btnOK;
  QPushButton* btnCancel;
};

// Shows the change dialog over `owner` modally; its result is not looked at.
void ChangePassword(TSysOption& sys_option, QWidget* owner);

}  // namespace kq::gui
