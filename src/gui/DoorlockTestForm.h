// The door-lock test dialog: drives the door-lock device by hand.
#pragma once

#include <QDialog>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kq {
class TBaseDoorlock;
class TCardIssuer;
}  // namespace kq

namespace kq::gui {

// "测试", client area 599 × 394, fixed. Rows from the top: open port, beep,
// close port; building, floor and room (defaults "00", "01", "01"); card
// start and end date-times; the copy box and "写卡"; the card number with
// "读卡" and "销卡".
//
// FormCreate (run by the constructor) fills the start field with the
// issuer's now minus one hour and the end field with now plus two days,
// "yyyy-mm-dd hh:nn:ss".
//
// A write converts both fields with the process-wide formats (a text that
// does not convert goes to the error box and nothing is written: no device
// call, no record-store step), then issues through `issuer` a card for the
// room with those times unshifted, an empty registration identifier, guest
// name "Test" and the copy box's value; the issuer applies the start-time and
// record-store rules. A read shows the number the device left, also after a
// failure (0 when it reported none). Open, close, beep and erase are one
// device call each. No result is shown.
//
// With a null `device` the buttons do nothing. `issuer` must outlive the
// dialog. Operations run on the calling (UI) thread; the device and the
// store serialise them with the request threads.
class TDoorlockTestForm : public QDialog {
  Q_OBJECT

 public:
  TDoorlockTestForm(std::shared_ptr<TBaseDoorlock> device, const TCardIssuer& issuer,
                    QWidget* parent = nullptr);

 private slots:
  void OpenPortBtnClick();
  void beepBtnClick();
  void ClosePortBtnClick();
  void WriteCardBtnClick();
  void ReadCardBtnClick();
  void EraseCardBtnClick();

 private:
  void FormCreate();

  const std::shared_ptr<TBaseDoorlock> device_;
  const TCardIssuer& issuer_;
  QPushButton* OpenPortBtn;
  QPushButton* beepBtn;
  QPushButton* ClosePortBtn;
  QLabel* building_label_;
  QLineEdit* RoomBuildingCodeTxt;
  QLabel* floor_label_;
  QLineEdit* RoomFloorCodeTxt;
  QLabel* room_label_;
  QLineEdit* RoomNoTxt;
  QLabel* time_from_label_;
  QLineEdit* CheckInDateTimeTxt;
  QLabel* time_to_label_;
  QLineEdit* CheckOutDateTimeTxt;
  QCheckBox* IsCopyCheckBox;
  QPushButton* WriteCardBtn;
  QLabel* card_no_label_;
  QLineEdit* CardNoTxt;
  QPushButton* ReadCardBtn;
  QPushButton* EraseCardBtn;
};

// Shows the dialog for `device` without an owner, modally, and destroys it
// when it closes.
void ShowDoorlockTest(std::shared_ptr<TBaseDoorlock> device, const TCardIssuer& issuer);

}  // namespace kq::gui
