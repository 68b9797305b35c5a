/*
 * Builds the fixed-size member-card test dialog and sends every button click through one wrapper,
 * which runs the handler under Guarded with a WaitCursor alive for the whole call. The handlers
 * forward straight to the shared device. Read and write also pass Channel(), which is worked out
 * again from the combo box text at each click. Read copies the returned card number and password
 * into the edits. ShowMemberTest runs the dialog modally on the stack, so the device pointer it
 * holds is released when the dialog returns.
 */
#include "gui/MemberTestForm.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/ApplicationError.h"
#include "gui/GuiText.h"
#include "gui/Place.h"
#include "gui/WaitCursor.h"
#include "member/BaseMember.h"

namespace kq::gui {

namespace {
// This is the only item whose exact text selects channel -1. The combo box is editable, so a typed
// text that differs even slightly gives 11.
const QString kHotelCard = QStringLiteral("酒店会员卡");
}  // namespace

TMemberTestForm::TMemberTestForm(std::shared_ptr<TBaseMember> device, QWidget* parent)
    : QDialog(parent), device_(std::move(device)) {
  setObjectName(QStringLiteral("MemberTestForm"));
  setWindowTitle(QStringLiteral("测试"));
  setFixedSize(441, 311);

  OpenPortBtn = Place(new QPushButton(QStringLiteral("打开串口"), this), "OpenPortBtn", 24, 16, 75);
  beepBtn = Place(new QPushButton(QStringLiteral("Beep"), this), "beepBtn", 160, 16, 75);
  ClosePortBtn =
      Place(new QPushButton(QStringLiteral("关闭串口"), this), "ClosePortBtn", 296, 16, 75);

  card_type_label_ = Place(new QLabel(QStringLiteral("类型"), this), "Label3", 94, 83);
  ChannelCmb = new QComboBox(this);
  ChannelCmb->setEditable(true);
  // Typed text is never added as an item; it only stays as the current text that Channel()
  // compares.
  ChannelCmb->setInsertPolicy(QComboBox::NoInsert);
  ChannelCmb->addItems({kHotelCard, QStringLiteral("Kavrin联盟卡")});
  ChannelCmb->setCurrentIndex(0);
  Place(ChannelCmb, "ChannelCmb", 150, 77, 169);

  card_no_label_ = Place(new QLabel(QStringLiteral("卡号"), this), "Label1", 94, 133);
  CardNoEdit = Place(new QLineEdit(this), "CardNoEdit", 150, 125, 169);
  password_label_ = Place(new QLabel(QStringLiteral("密码:"), this), "Label2", 94, 173);
  PasswordEdit = Place(new QLineEdit(this), "PasswordEdit", 150, 165, 169);

  ReadCardBtn = Place(new QPushButton(QStringLiteral("读卡"), this), "ReadCardBtn", 118, 221, 75);
  WriteCardBtn = Place(new QPushButton(QStringLiteral("写卡"), this), "WriteCardBtn", 238, 221, 75);

  // No button closes the dialog on Enter: only the close box ends it.
  for (QPushButton* button : {OpenPortBtn, beepBtn, ClosePortBtn, ReadCardBtn, WriteCardBtn}) {
    button->setAutoDefault(false);
  }

  // Tab runs open, close, the two edits, read, write, beep and then the channel box, which is not
  // the order on screen.
  setTabOrder(OpenPortBtn, ClosePortBtn);
  setTabOrder(ClosePortBtn, CardNoEdit);
  setTabOrder(CardNoEdit, PasswordEdit);
  setTabOrder(PasswordEdit, ReadCardBtn);
  setTabOrder(ReadCardBtn, WriteCardBtn);
  setTabOrder(WriteCardBtn, beepBtn);
  setTabOrder(beepBtn, ChannelCmb);
  OpenPortBtn->setFocus();

  // The handler is captured as a member pointer so that all five buttons share one wrapper. The
  // WaitCursor lives inside the Guarded call, so it is gone again whenever Guarded regains
  // control, also after a throw.
  const auto wire = [this](QPushButton* button, void (TMemberTestForm::*handler)()) {
    connect(button, &QPushButton::clicked, this, [this, handler] {
      Guarded([this, handler] {
        WaitCursor wait;
        (this->*handler)();
      });
    });
  };
  wire(OpenPortBtn, &TMemberTestForm::OpenPortBtnClick);
  wire(ClosePortBtn, &TMemberTestForm::ClosePortBtnClick);
  wire(beepBtn, &TMemberTestForm::beepBtnClick);
  wire(ReadCardBtn, &TMemberTestForm::ReadCardBtnClick);
  wire(WriteCardBtn, &TMemberTestForm::WriteCardBtnClick);
}

int32_t TMemberTestForm::Channel() const {
  // The comparison is exact and case-sensitive: "Kavrin联盟卡", an empty text or any edited text all
  // give 11.
  return ChannelCmb->currentText() == kHotelCard ? -1 : 11;
}

void TMemberTestForm::OpenPortBtnClick() { device_->OpenPort(); }

void TMemberTestForm::ClosePortBtnClick() { device_->ClosePort(); }

void TMemberTestForm::beepBtnClick() { device_->Beep(); }

void TMemberTestForm::ReadCardBtnClick() {
  TReadCardResult outputs;
  // Channel() is read at the click, so changing the box takes effect on the next read.
  device_->ReadCard(false, outputs, Channel());
  // FromLocal converts the device's local text for display; both edits are always overwritten,
  // also with empty text.
  CardNoEdit->setText(FromLocal(outputs.CardNo));
  PasswordEdit->setText(FromLocal(outputs.Password));
}

void TMemberTestForm::WriteCardBtnClick() {
  // Only the card number is sent, converted to local text by ToLocal, followed by three empty
  // strings; the password edit is ignored here.
  device_->WriteCard(ToLocal(CardNoEdit->text()), "", "", "", Channel());
}

void ShowMemberTest(std::shared_ptr<TBaseMember> device) {
  // The form is on the stack with no parent: exec blocks until the dialog closes, and the form and
  // its widgets are destroyed on return.
  TMemberTestForm form(std::move(device), nullptr);
  form.exec();
}

}  // namespace kq::gui
