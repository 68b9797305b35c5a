// The operator dialogs of the window layer, as the modes' device commands
// open them.
#pragma once

#include <memory>

#include "server/DoorlockMode.h"
#include "server/MemberMode.h"
#include "server/OperatorDialogs.h"

namespace kq::gui {

// Each call shows its dialog without an owner, modally, and returns when it
// has closed: a plain message box whose caption is the application title,
// the reader settings dialog (TOptionForm), the member-card test dialog
// (TMemberTestForm) and the door-lock test dialog (TDoorlockTestForm).
// Holds no state. UI thread only; errors the dialogs raise pass to the caller.
class TWindowDialogs : public TOperatorDialogs, public TMemberDialogs, public TDoorlockDialogs {
 public:
  void ShowMessage(Utf8View text) override;
  void ShowReaderSettings(TOption& option) override;
  void ShowMemberTest(std::shared_ptr<TBaseMember> device) override;
  void ShowDoorlockTest(std::shared_ptr<TBaseDoorlock> device, const TCardIssuer& issuer) override;
};

}  // namespace kq::gui
