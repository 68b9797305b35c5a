// The administrator password check dialog.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kq {
class TSysOption;
}

namespace kq::gui {

// `text` without leading and trailing characters of code 32 or below
// (blanks and control characters), as both password dialogs read their edits.
QString TrimPasswordText(const QString& text);

// Makes `edit` a password entry that shows each character as '*'.
void MakePasswordEdit(QLineEdit* edit);

// "请输入管理员密码": a masked edit, OK (default, Enter) and Cancel (Escape).
// OK ends the dialog with Accepted only when the trimmed entry equals the
// stored password exactly (case-sensitive, the stored value not trimmed);
// otherwise it shows "密码错误 ！" and stays open with the focus in the edit.
class TCheckPasswordForm : public QDialog {
  Q_OBJECT

 public:
  TCheckPasswordForm(const TSysOption& sys_option, QWidget* owner);

 private slots:
  void btnOKClick();

 private:
  const TSysOption& sys_option_;
  QLabel* Image1;
  QLabel* password_label_;
  QLineEdit* edtPswd;
  QPushButton* btnOK;
  QPushButton* btnCancel;
};

// Shows the check dialog over `owner` modally; true exactly when it ended with
// OK (a correct password). Cancel, Escape and the close box give false.
bool CheckPassword(const TSysOption& sys_option, QWidget* owner);

}  // namespace kq::gui
