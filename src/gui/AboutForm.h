// The About box.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kq::gui {

// The maker's texts shown in the About box.
inline constexpr const char* kVersionText = "版本 " KQ_VERSION;
inline constexpr const char* kCopyrightText = "Copyright © 2026 KavrinQelt";
inline constexpr const char* kCompanyText = "KavrinQelt 前台系统工作室";

// Product picture, title, version, copyright line, maker's name, an empty
// disabled memo and an OK button. FormCreate (run by the constructor) titles
// the box after the served mode's title `mode_title` (UTF-8): "关于 " + the
// title, and lblAppTitle the title; with no title the design texts stay.
class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutForm(const QString& mode_title = {}, QWidget* parent = nullptr);

 private:
  void FormCreate(const QString& mode_title);

  QLabel* Image1;
  QLabel* lblAppTitle;
  QLabel* lblVersion;
  QLabel* lblCopyright;
  QLabel* lblCompany;
  QPlainTextEdit* mmo;
  QPushButton* btnOK;
};

// Shows the About box without an owner, modally.
void ShowAbout(const QString& mode_title);

}  // namespace kq::gui
