#include "gui/WindowDialogs.h"

#include "gui/ApplicationError.h"
#include "gui/DoorlockTestForm.h"
#include "gui/MemberTestForm.h"
#include "gui/OptionForm.h"

namespace kq::gui {

void TWindowDialogs::ShowMessage(const std::string& utf8) {
  ShowMessageBox(nullptr, QMessageBox::NoIcon, ApplicationTitle(), QString::fromUtf8(utf8.c_str()));
}

void TWindowDialogs::ShowReaderSettings(TOption& option) { ShowOptionForm(option); }

void TWindowDialogs::ShowMemberTest(std::shared_ptr<TBaseMember> device) {
  gui::ShowMemberTest(std::move(device));
}

void TWindowDialogs::ShowDoorlockTest(std::shared_ptr<TBaseDoorlock> device,
                                      const TCardIssuer& issuer) {
  gui::ShowDoorlockTest(std::move(device), issuer);
}

}  // namespace kq::gui
