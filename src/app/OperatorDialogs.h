// The operator dialogs that the modes' device commands open. The core
// decides which one a command opens (InterfaceModes.h); the window layer
// implements them. A headless run has none.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kq {

class TBaseDoorlock;
class TBaseMember;
class TCardIssuer;
class TOption;

// Every call runs on the user-interface thread and returns when the dialog
// has closed. May throw: the window shows the error in its error box.
class TOperatorDialogs {
 public:
  virtual ~TOperatorDialogs() = default;

  // The reader settings dialog: the member-card device's own settings.
  virtual void ShowReaderSettings(TOption& option) = 0;
  // The member-card test dialog on `device`.
  virtual void ShowMemberTest(std::shared_ptr<TBaseMember> device) = 0;
  // The door-lock test dialog on `device`; its write goes through `issuer`.
  virtual void ShowDoorlockTest(std::shared_ptr<TBaseDoorlock> device,
                                const TCardIssuer& issuer) = 0;
  // The police device's current guest record: its Guest element (UTF-8), or
  // none when the device holds no record.
  virtual void ShowGuestRecord(const std::optional<std::string>& guest_xml) = 0;
};

}  // namespace kq
