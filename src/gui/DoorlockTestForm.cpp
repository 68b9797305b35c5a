/*
 * Builds the hand-driven door-lock test dialog. The constructor lays out each widget at a fixed
 * spot with Place and Beside and sets the tab order. It wires each button through one wrapper that
 * runs the handler inside Guarded under a WaitCursor, so an exception thrown by the device or by a
 * date conversion is left to Guarded. Every handler first checks device_ for null; the write
 * assembles a TIssueCardOrder from the edits and passes it to issuer_. FormCreate runs last in the
 * constructor and seeds the time fields from issuer_.Now().
 */
#include "gui/DoorlockTestForm.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdint>

#include "doorlock/BaseDoorlock.h"
#include "doorlock/CardIssuer.h"
#include "gui/ApplicationError.h"
#include "gui/GuiSetup.h"
#include "gui/GuiText.h"
#include "gui/Place.h"
#include "gui/WaitCursor.h"
#include "text/DateTime.h"

namespace kq::gui {

namespace {

// Both are counts of seconds, because FormCreate passes them to AddSeconds: kHour is 3600 and kDay
// is 86400.
constexpr int kHour = 60 * 60;
constexpr int kDay = 24 * kHour;

// Column lefts and widths of the rows.
constexpr int kLeft = 48;
// Labels start at kLeft, and the date-time and card-number fields start at kEditLeft, so all those
// fields share one left edge.
constexpr int kEditLeft = 120;
constexpr int kButtonWidth = 95;
constexpr int kMiddleButtonLeft = 252;
constexpr int kRightButtonLeft = 457;
// Each room part is a label at the group's left with its edit 40 pixels further on. The groups are
// 202 apart, so the labels sit at 48, 250 and 452, and the edits at 88, 290 and 492.
constexpr int kRoomGroupWidth = 202;  // label and edit of one room part
constexpr int kRoomEditOffset = 40;
constexpr int kRoomEditWidth = 55;
constexpr int kDateTimeWidth = 200;
constexpr int kSecondDateTimeLeft = 352;
// Row tops.
constexpr int kRow1 = 32;
constexpr int kRow2 = 104;
constexpr int kRow3 = 168;
constexpr int kRow4 = 232;
constexpr int kRow5 = 312;

// Places `label` at `left`, vertically centred on `control`.
QLabel* Beside(QLabel* label, const char* name, int left, const QWidget* control) {
  // The label is placed at top 0 only so that it gets its size; the move below then centres it on
  // the control. For example, a 21-high edit at 104 and a 13-high label give a top of 104 + (21 −
  // 13) / 2 = 108.
  Place(label, name, left, 0);
  const QRect box = control->geometry();
  // The division truncates. A label taller than its control gets a negative offset and rises above
  // the control's top.
  label->move(left, box.top() + (box.height() - label->height()) / 2);
  return label;
}

// FormatDateTime's std::string is read as UTF-8 by fromStdString.
QString DateTimeText(TDateTime value) { return QString::fromStdString(FormatDateTime(value)); }

}  // namespace

TDoorlockTestForm::TDoorlockTestForm(std::shared_ptr<TBaseDoorlock> device,
                                     const TCardIssuer& issuer, QWidget* parent)
    : QDialog(parent), device_(std::move(device)), issuer_(issuer) {
  setObjectName(QStringLiteral("DoorlockTestForm"));
  setWindowTitle(QStringLiteral("测试"));
  setFont(MainWindowFont());
  setFixedSize(599, 394);

  // Every push button is kButtonWidth (95) wide; only its left and top vary.
  const auto button = [this](const QString& caption, const char* name, int left, int top) {
    return Place(new QPushButton(caption, this), name, left, top, kButtonWidth);
  };
  const auto edit = [this](const char* name, int left, int top, int width,
                           const QString& text = QString()) {
    return Place(new QLineEdit(text, this), name, left, top, width);
  };

  OpenPortBtn = button(QStringLiteral("打开串口"), "OpenPortBtn", kLeft, kRow1);
  beepBtn = button(QStringLiteral("Beep"), "beepBtn", kMiddleButtonLeft, kRow1);
  ClosePortBtn = button(QStringLiteral("关闭串口"), "ClosePortBtn", kRightButtonLeft, kRow1);

  // The floor group starts at 250 and the room group at 452, one group width apart each.
  const int floor_left = kLeft + kRoomGroupWidth;
  const int room_left = floor_left + kRoomGroupWidth;
  RoomBuildingCodeTxt = edit("RoomBuildingCodeTxt", kLeft + kRoomEditOffset, kRow2, kRoomEditWidth,
                             QStringLiteral("00"));
  building_label_ =
      Beside(new QLabel(QStringLiteral("楼号:"), this), "Label2", kLeft, RoomBuildingCodeTxt);
  RoomFloorCodeTxt = edit("RoomFloorCodeTxt", floor_left + kRoomEditOffset, kRow2, kRoomEditWidth,
                          QStringLiteral("01"));
  floor_label_ =
      Beside(new QLabel(QStringLiteral("楼层:"), this), "Label3", floor_left, RoomFloorCodeTxt);
  RoomNoTxt =
      edit("RoomNoTxt", room_left + kRoomEditOffset, kRow2, kRoomEditWidth, QStringLiteral("01"));
  room_label_ = Beside(new QLabel(QStringLiteral("房号:"), this), "Label4", room_left, RoomNoTxt);

  CheckInDateTimeTxt = edit("CheckInDateTimeTxt", kEditLeft, kRow3, kDateTimeWidth);
  time_from_label_ =
      Beside(new QLabel(QStringLiteral("起始时间："), this), "Label7", kLeft, CheckInDateTimeTxt);
  CheckOutDateTimeTxt = edit("CheckOutDateTimeTxt", kSecondDateTimeLeft, kRow3, kDateTimeWidth);
  // The label starts at left 0 and is then centred in the gap between the first field's end (120 +
  // 200 = 320) and the second field's start (352). For a 12-wide label that gives 320 + (32 − 12)
  // / 2 = 330.
  time_to_label_ = Beside(new QLabel(QStringLiteral("到"), this), "Label8", 0, CheckOutDateTimeTxt);
  time_to_label_->move(
      kEditLeft + kDateTimeWidth +
          (kSecondDateTimeLeft - kEditLeft - kDateTimeWidth - time_to_label_->width()) / 2,
      time_to_label_->y());

  IsCopyCheckBox =
      Place(new QCheckBox(QStringLiteral("复制"), this), "IsCopyCheckBox", kEditLeft, kRow4);
  WriteCardBtn = button(QStringLiteral("写卡"), "WriteCardBtn", kRightButtonLeft, kRow4);
  // The check box shares row 4 with the taller write button, so it is centred on the button's
  // height rather than placed at the row top.
  IsCopyCheckBox->move(kEditLeft, kRow4 + (WriteCardBtn->height() - IsCopyCheckBox->height()) / 2);

  CardNoTxt = edit("CardNoTxt", kEditLeft, kRow5, kDateTimeWidth);
  card_no_label_ = Beside(new QLabel(QStringLiteral("卡号"), this), "Label1", kLeft, CardNoTxt);
  ReadCardBtn = button(QStringLiteral("读卡"), "ReadCardBtn", kSecondDateTimeLeft, kRow5);
  EraseCardBtn = button(QStringLiteral("销卡"), "EraseCardBtn", kRightButtonLeft, kRow5);
  // The buttons of the last row line up with the card number field.
  for (QPushButton* row_button : {ReadCardBtn, EraseCardBtn}) {
    row_button->move(row_button->x(), kRow5 + (CardNoTxt->height() - row_button->height()) / 2);
  }

  // No button closes the dialog on Enter: only the close box (or Escape) ends it.
  for (QPushButton* push :
       {OpenPortBtn, beepBtn, ClosePortBtn, WriteCardBtn, ReadCardBtn, EraseCardBtn}) {
    push->setAutoDefault(false);
  }

  // Tab order: row by row, left to right (the order of creation but for
  // the labels, which take no focus).
  setTabOrder(OpenPortBtn, beepBtn);
  setTabOrder(beepBtn, ClosePortBtn);
  setTabOrder(ClosePortBtn, RoomBuildingCodeTxt);
  setTabOrder(RoomBuildingCodeTxt, RoomFloorCodeTxt);
  setTabOrder(RoomFloorCodeTxt, RoomNoTxt);
  setTabOrder(RoomNoTxt, CheckInDateTimeTxt);
  setTabOrder(CheckInDateTimeTxt, CheckOutDateTimeTxt);
  setTabOrder(CheckOutDateTimeTxt, IsCopyCheckBox);
  setTabOrder(IsCopyCheckBox, WriteCardBtn);
  setTabOrder(WriteCardBtn, CardNoTxt);
  setTabOrder(CardNoTxt, ReadCardBtn);
  setTabOrder(ReadCardBtn, EraseCardBtn);
  // The dialog opens with the focus on the first button of the first row.
  OpenPortBtn->setFocus();

  // The handler is a pointer to member captured by value. The WaitCursor object lives exactly as
  // long as the handler call, and its destructor also runs when the handler throws.
  const auto wire = [this](QPushButton* push, void (TDoorlockTestForm::*handler)()) {
    connect(push, &QPushButton::clicked, this, [this, handler] {
      Guarded([this, handler] {
        WaitCursor wait;
        (this->*handler)();
      });
    });
  };
  wire(OpenPortBtn, &TDoorlockTestForm::OpenPortBtnClick);
  wire(beepBtn, &TDoorlockTestForm::beepBtnClick);
  wire(ClosePortBtn, &TDoorlockTestForm::ClosePortBtnClick);
  wire(WriteCardBtn, &TDoorlockTestForm::WriteCardBtnClick);
  wire(ReadCardBtn, &TDoorlockTestForm::ReadCardBtnClick);
  wire(EraseCardBtn, &TDoorlockTestForm::EraseCardBtnClick);

  // This runs after all edits exist, because FormCreate writes into the two date-time fields.
  FormCreate();
}

void TDoorlockTestForm::FormCreate() {
  // A single Now() feeds both fields, so the span between them is exactly 49 hours: start at now −
  // 3600 s, end at now + 172800 s.
  const TDateTime now = issuer_.Now();
  CheckInDateTimeTxt->setText(DateTimeText(now.AddSeconds(-kHour)));
  CheckOutDateTimeTxt->setText(DateTimeText(now.AddSeconds(2 * kDay)));
}

void TDoorlockTestForm::OpenPortBtnClick() {
  // Open, beep, close and erase are each skipped without a message when no device was given.
  if (device_) device_->OpenPort();
}

void TDoorlockTestForm::beepBtnClick() {
  if (device_) device_->Beep();
}

void TDoorlockTestForm::ClosePortBtnClick() {
  if (device_) device_->ClosePort();
}

void TDoorlockTestForm::WriteCardBtnClick() {
  if (!device_) return;
  TIssueCardOrder order;
  // The room texts are taken as typed, with no trimming or check, and converted to local bytes
  // first.
  order.BuildingCode = LocalText(ToLocal(RoomBuildingCodeTxt->text()));
  order.FloorCode = LocalText(ToLocal(RoomFloorCodeTxt->text()));
  order.RoomNo = LocalText(ToLocal(RoomNoTxt->text()));
  // A text that does not convert throws before anything is written.
  order.CheckInTime = StrToDateTime(ToLocal(CheckInDateTimeTxt->text()));
  order.CheckOutTime = StrToDateTime(ToLocal(CheckOutDateTimeTxt->text()));
  order.IsCopy = IsCopyCheckBox->isChecked();
  // The guest name is fixed; only the room, the times and the copy flag come from the dialog.
  order.GuestName = LocalText(ToLocal(QStringLiteral("Test")));
  issuer_.Issue(device_.get(), order);  // the outcome is not shown
}

void TDoorlockTestForm::ReadCardBtnClick() {
  if (!device_) return;
  // Starting at 0 means a read that leaves the number untouched shows "0".
  int64_t card_no = 0;
  device_->ReadCard(card_no);  // the number is shown whatever the result
  CardNoTxt->setText(QString::number(card_no));
}

void TDoorlockTestForm::EraseCardBtnClick() {
  if (device_) device_->EraseCard();
}

void ShowDoorlockTest(std::shared_ptr<TBaseDoorlock> device, const TCardIssuer& issuer) {
  // The dialog has no parent and lives on the stack. It holds the moved-in device pointer until
  // exec returns and the function exits.
  TDoorlockTestForm form(std::move(device), issuer, nullptr);
  form.exec();
}

}  // namespace kq::gui
