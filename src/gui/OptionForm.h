// The reader settings dialog: card type, reader port, hotel card sector and
// the two read options of the process-wide reader settings (TOption).
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kq {
class TOption;
}

namespace kq::gui {

// "D3读卡器接口配置". The constructor runs FormCreate: each drop-down list
// selects the item equal to the stored value ignoring letter case (none
// selected, shown empty, when no item matches), the check boxes and the
// sector edit show the stored values.
//
// OK (OKBtnClick) checks the sector (an integer; otherwise "'<text>' is not a
// valid integer value" in the error box), then takes card type and port (empty
// when nothing is selected), the sector and the two options, saves
// [MemberOption], tells the operator to restart, and closes. All or nothing:
// after a bad sector nothing is taken, after a failed save (its error in the
// error box) the previous values are back in memory. The dialog closes after
// OK whatever happened. Cancel closes without taking anything. IsInputPwd is
// never touched.
class TOptionForm : public QDialog {
  Q_OBJECT

 public:
  explicit TOptionForm(TOption& option, QWidget* parent = nullptr);

 private slots:
  void OKBtnClick();
  void CancelBtnClick();

 private:
  // The values the dialog edits.
  struct ReaderValues {
    std::string card_type_name;
    std::string port_name;
    int32_t sector;
    bool kavrin_card;
    bool two_channel_card;
  };
  static ReaderValues ValuesOf(const TOption& option);
  void Apply(const ReaderValues& values);

  void FormCreate();

  TOption& option_;
  QLabel* card_type_label_;
  QComboBox* CardTypeNameCmb;
  QLabel* port_label_;
  QComboBox* PortNameCmb;
  QLabel* sector_label_;
  QLineEdit* SectorEdt;
  QLabel* sector_range_label_;
  QCheckBox* IsKavrinCardChk;
  QCheckBox* IsTwoChannelCardChk;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
};

// Shows the dialog without an owner, modally (the card device's ShowOption).
void ShowOptionForm(TOption& option);

}  // namespace kq::gui
