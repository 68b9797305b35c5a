// The operator dialogs of the window layer, as the core's device commands
// open them.
#pragma once

#include <memory>

#include "app/OperatorDialogs.h"

namespace kq::gui {

// Each call shows its dialog without an owner, modally, and returns when it
// has closed: the reader settings dialog (TOptionForm), the member-card test
// dialog (TMemberTestForm), the door-lock test dialog (TDoorlockTestForm),
// and the police device's guest record in a plain message box whose caption
// is the application title (kNoGuestRecord when there is none).
// Holds no state. UI thread only; errors the dialogs raise pass to the caller.
class TWindowDialogs : public TOperatorDialogs {
 public:
  void ShowReaderSettings(TOption& option) override;
  void ShowMemberTest(std::shared_ptr<TBaseMember> device) override;
  void ShowDoorlockTest(std::shared_ptr<TBaseDoorlock> device, const TCardIssuer& issuer) override;
  void ShowGuestRecord(const std::optional<std::string>& guest_xml) override;

  // The police Test command's text when the device holds no record.
  static constexpr const char* kNoGuestRecord = "公安设备当前没有客人记录。";
};

}  // namespace kq::gui
