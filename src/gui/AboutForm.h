// The About box.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kq::gui {

// The maker's texts shown in the About box.
inline constexpr const char* kVersionText = "版本 1.0.0.0";
inline constexpr const char* kCopyrightText = "Copyright © 2026 KavrinQelt";
inline constexpr const char* kCompanyText = "KavrinQelt 前台系统工作室";

// Product picture, title, version, copyright line, maker's name, an empty
// disabled memo and an OK button. FormCreate (run by the constructor) titles
// the box after the current InterfaceMode's row of the mode table: "关于 " +
// the mode's title, and lblAppTitle the mode's title; before a mode is set
// the design texts stay.
class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutForm(QWidget* parent = nullptr);

 private:
  void FormCreate();

  QLabel* Image1;
  QLabel* lblAppTitle;
  QLabel* lblVersion;
  QLabel* lblCopyright;
  QLabel* lblCompany;
  QPlainTextEdit* mmo;
  QPushButton* btnOK;
};

// Shows the About box without an owner, modally.
void ShowAbout();

}  // namespace kq::gui
