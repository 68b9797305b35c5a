#include "gui/WindowDialogs.h"

#include "gui/ApplicationError.h"
#include "gui/DoorlockTestForm.h"
#include "gui/MemberTestForm.h"
#include "gui/OptionForm.h"

namespace kq::gui {

void TWindowDialogs::ShowReaderSettings(TOption& option) { ShowOptionForm(option); }

void TWindowDialogs::ShowMemberTest(std::shared_ptr<TBaseMember> device) {
  gui::ShowMemberTest(std::move(device));
}

void TWindowDialogs::ShowDoorlockTest(std::shared_ptr<TBaseDoorlock> device,
                                      const TCardIssuer& issuer) {
  gui::ShowDoorlockTest(std::move(device), issuer);
}

void TWindowDialogs::ShowGuestRecord(const std::optional<std::string>& guest_xml) {
  ShowMessageBox(nullptr, QMessageBox::NoIcon, ApplicationTitle(),
                 QString::fromUtf8(guest_xml ? guest_xml->c_str() : kNoGuestRecord));
}

}  // namespace kq::gui
