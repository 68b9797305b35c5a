// The member-card test dialog: drives the card device by hand.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kq {
class TBaseMember;
}

namespace kq::gui {

// "测试": open, close, beep, read and write on `device`. The card kind comes
// from ChannelCmb's text at each read or write: exactly "酒店会员卡" gives
// channel -1 (hotel card), any other text 11 (Kavrin alliance card). A read
// shows the delivered card number and password (both empty after a failure);
// a write sends CardNoEdit's text with three empty extras. Results are not
// shown: the device logs them. Operations run on the calling (UI) thread; the
// device serialises them with the request threads.
class TMemberTestForm : public QDialog {
  Q_OBJECT

 public:
  explicit TMemberTestForm(std::shared_ptr<TBaseMember> device, QWidget* parent = nullptr);

  // The channel that ChannelCmb's current text selects.
  int32_t Channel() const;

 private slots:
  void OpenPortBtnClick();
  void ClosePortBtnClick();
  void beepBtnClick();
  void ReadCardBtnClick();
  void WriteCardBtnClick();

 private:
  std::shared_ptr<TBaseMember> device_;
  QPushButton* OpenPortBtn;
  QPushButton* beepBtn;
  QPushButton* ClosePortBtn;
  QLabel* card_type_label_;
  QComboBox* ChannelCmb;
  QLabel* card_no_label_;
  QLineEdit* CardNoEdit;
  QLabel* password_label_;
  QLineEdit* PasswordEdit;
  QPushButton* ReadCardBtn;
  QPushButton* WriteCardBtn;
};

// Shows the dialog for `device` without an owner, modally.
void ShowMemberTest(std::shared_ptr<TBaseMember> device);

}  // namespace kq::gui
