// What the window layer offers the modes' device commands. A mode that
// needs dialogs of its own declares them beside itself (TMemberDialogs,
// TDoorlockDialogs) and finds them on the object it is given; the window
// layer's dialogs object implements every one. A headless run has none.
#pragma once

#include "text/EncodedText.h"

namespace kq {

// Every call runs on the user-interface thread and returns when the dialog
// has closed. May throw: the window shows the error in its error box.
class TOperatorDialogs {
 public:
  virtual ~TOperatorDialogs() = default;

  // A plain message box captioned with the application title, showing
  // `text`.
  virtual void ShowMessage(Utf8View text) = 0;
};

// The dialogs of kind `Dialogs` on `dialogs`, or null when it offers none.
template <typename Dialogs>
Dialogs* DialogsOf(TOperatorDialogs* dialogs) {
  return dynamic_cast<Dialogs*>(dialogs);
}

}  // namespace kq
