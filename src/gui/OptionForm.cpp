/*
 * Builds the fixed-size reader settings dialog, fills it from the referenced TOption through
 * FormCreate, and on OK writes the edited values back. ValuesOf and Apply are the only paths
 * between the form and the option fields. This lets OKBtnClick take a snapshot before applying and
 * restore it when Save throws. OK runs its handler under Guarded and then accepts in every case;
 * Cancel only rejects. The option is held by reference and must outlive the dialog, which
 * ShowOptionForm ensures by running the form modally on the stack.
 */
#include "gui/OptionForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <stdexcept>

#include "gui/ApplicationError.h"
#include "gui/GuiText.h"
#include "gui/Place.h"
#include "settings/Option.h"
#include "text/IntegerSyntax.h"

namespace kq::gui {

namespace {

// Selects the item equal to `value` ignoring letter case, or nothing.
void SelectIgnoringCase(QComboBox* box, const QString& value) {
  // Qt::MatchFixedString compares the whole text without regard to case, so a stored "com3"
  // selects "COM3". findText returns -1 when nothing matches, and index -1 clears the selection,
  // leaving the box empty.
  box->setCurrentIndex(box->findText(value, Qt::MatchFixedString));
}

}  // namespace

TOptionForm::TOptionForm(TOption& option, QWidget* parent) : QDialog(parent), option_(option) {
  setObjectName(QStringLiteral("OptionForm"));
  setWindowTitle(QStringLiteral("D3读卡器接口配置"));
  setFixedSize(300, 280);

  card_type_label_ = Place(new QLabel(QStringLiteral("卡类型："), this), "Label2", 44, 26);
  CardTypeNameCmb = new QComboBox(this);
  // Only one card type is offered, so any other stored type leaves the box empty and OK then saves
  // an empty type.
  CardTypeNameCmb->addItem(QStringLiteral("Mifare1"));
  Place(CardTypeNameCmb, "CardTypeNameCmb", 112, 22, 129);

  port_label_ = Place(new QLabel(QStringLiteral("端    口："), this), "Label3", 44, 69);
  PortNameCmb = new QComboBox(this);
  PortNameCmb->addItems({"USB", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "USB1", "USB2",
                         "USB3", "USB4", "USB5", "USB6"});
  // Shows all thirteen ports at once without scrolling.
  PortNameCmb->setMaxVisibleItems(PortNameCmb->count());
  Place(PortNameCmb, "PortNameCmb", 112, 65, 129);

  sector_label_ = Place(new QLabel(QStringLiteral("酒店卡扇区："), this), "Label4", 17, 114, 95);
  sector_label_->setAlignment(Qt::AlignRight | Qt::AlignTop);
  SectorEdt = Place(new QLineEdit(this), "SectorEdt", 112, 113, 129);
  // The range is a label only: OKBtnClick accepts any integer that ParseInteger yields.
  sector_range_label_ = Place(new QLabel(QStringLiteral("(0~16)"), this), "Label1", 250, 116);

  IsKavrinCardChk = Place(new QCheckBox(QStringLiteral("强制读Kavrin卡"), this), "IsKavrinCardChk",
                          112, 160, 113);
  IsTwoChannelCardChk = Place(new QCheckBox(QStringLiteral("双通道卡（不推荐）"), this),
                              "IsTwoChannelCardChk", 112, 192, 145);

  OKBtn = Place(new QPushButton(QStringLiteral("确定"), this), "OKBtn", 74, 232, 73);
  // Enter anywhere in the dialog presses OK.
  OKBtn->setDefault(true);
  CancelBtn = Place(new QPushButton(QStringLiteral("取消"), this), "CancelBtn", 162, 232, 73);

  // Tab starts at the port box, which also gets the first focus, and reaches the card type box
  // only after Cancel.
  setTabOrder(PortNameCmb, OKBtn);
  setTabOrder(OKBtn, CancelBtn);
  setTabOrder(CancelBtn, CardTypeNameCmb);
  setTabOrder(CardTypeNameCmb, SectorEdt);
  setTabOrder(SectorEdt, IsKavrinCardChk);
  setTabOrder(IsKavrinCardChk, IsTwoChannelCardChk);
  PortNameCmb->setFocus();

  // OK carries the OK result: the dialog closes after its handler, also
  // after a failure that the handler reported.
  connect(OKBtn, &QPushButton::clicked, this, [this] {
    Guarded([this] { OKBtnClick(); });
    accept();
  });
  connect(CancelBtn, &QPushButton::clicked, this, &TOptionForm::CancelBtnClick);

  // Runs last, once every control it fills exists.
  FormCreate();
}

void TOptionForm::FormCreate() {
  SelectIgnoringCase(CardTypeNameCmb, FromLocal(option_.CardTypeName.Get()));
  SelectIgnoringCase(PortNameCmb, FromLocal(option_.PortName.Get()));
  IsKavrinCardChk->setChecked(option_.IsKavrinCard.Get());
  IsTwoChannelCardChk->setChecked(option_.IsTwoChannelCard.Get());
  SectorEdt->setText(QString::number(option_.Sector.Get()));
}

void TOptionForm::OKBtnClick() {
  // Every value is checked before any is applied, and a failed save puts the
  // previous values back: the settings in memory never differ from the file.
  const QString sector_text = SectorEdt->text();
  // toStdString gives UTF-8 bytes. An empty optional ends the handler by throwing, before any
  // value is applied or saved.
  const std::optional<int32_t> sector = ParseInteger(sector_text.toStdString());
  if (!sector) {
    throw std::runtime_error(
        QStringLiteral("'%1' is not a valid integer value").arg(sector_text).toStdString());
  }
  // The snapshot is taken before Apply, so the catch below restores exactly what was in memory.
  const ReaderValues before = ValuesOf(option_);
  // ToLocal converts the combo texts to the local encoding the option stores; FormCreate reads
  // them back with FromLocal.
  Apply(ReaderValues{ToLocal(CardTypeNameCmb->currentText()), ToLocal(PortNameCmb->currentText()),
                     *sector, IsKavrinCardChk->isChecked(), IsTwoChannelCardChk->isChecked()});
  try {
    option_.Save();
  } catch (...) {
    Apply(before);
    // Rethrows so the failure reaches Guarded, and the restart message below is skipped.
    throw;
  }
  // Shown only after a successful save; the OK lambda then closes the dialog through accept.
  ShowMessageBox(this, QMessageBox::Information, QStringLiteral("提示"),
                 QStringLiteral("请重新启动程序,以启用设置的参数！"));
}

TOptionForm::ReaderValues TOptionForm::ValuesOf(const TOption& option) {
  // Copies the fields in ReaderValues member order; Apply writes them back in the same order.
  return ReaderValues{option.CardTypeName.Get(), option.PortName.Get(), option.Sector.Get(),
                      option.IsKavrinCard.Get(), option.IsTwoChannelCard.Get()};
}

void TOptionForm::Apply(const ReaderValues& values) {
  option_.CardTypeName.Set(values.card_type_name);
  option_.PortName.Set(values.port_name);
  option_.Sector.Set(values.sector);
  option_.IsKavrinCard.Set(values.kavrin_card);
  option_.IsTwoChannelCard.Set(values.two_channel_card);
}

// Closes with the rejected result and touches no option.
void TOptionForm::CancelBtnClick() { reject(); }

void ShowOptionForm(TOption& option) {
  // Modal and on the stack, so `option` is only referenced while exec runs.
  TOptionForm form(option, nullptr);
  form.exec();
}

}  // namespace kq::gui
