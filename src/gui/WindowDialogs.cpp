/*
 * Forwards each dialog request of the server interfaces to the matching gui function, which runs
 * its dialog modally without an owner.
 */
#include "gui/WindowDialogs.h"

#include "gui/ApplicationError.h"
#include "gui/DoorlockTestForm.h"
#include "gui/MemberTestForm.h"
#include "gui/OptionForm.h"

namespace kq::gui {

void TWindowDialogs::ShowMessage(Utf8View text) {
  ShowMessageBox(nullptr, QMessageBox::NoIcon, ApplicationTitle(),
                 QString::fromUtf8(text.bytes().data(), static_cast<qsizetype>(text.size())));
}

void TWindowDialogs::ShowReaderSettings(TOption& option) { ShowOptionForm(option); }

void TWindowDialogs::ShowMemberTest(std::shared_ptr<TBaseMember> device) {
  // The gui:: qualification picks the free function; unqualified, the name would find this member
  // and recurse.
  gui::ShowMemberTest(std::move(device));
}

void TWindowDialogs::ShowDoorlockTest(std::shared_ptr<TBaseDoorlock> device,
                                      const TCardIssuer& issuer) {
  gui::ShowDoorlockTest(std::move(device), issuer);
}

}  // namespace kq::gui
