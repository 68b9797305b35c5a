// The application's error box and the message boxes of the dialogs.
//
// Every failure that reaches the user-interface thread is shown in one error
// box and the program goes on; slots run their work through Guarded so that no
// exception ever escapes into Qt's event loop.
#pragma once

#include <QMessageBox>
#include <QString>
#include <exception>

namespace kq::gui {

// The box text for `message`: the message with "." appended when its last
// character sorts after "." (so "abc" gives "abc.", while "abc." and "abc!"
// stay as they are). An empty message stays empty.
QString ApplicationErrorText(const QString& message);

// The application's title, the caption of the error box: the title that
// SetApplicationTitle gave (the main window's creation gives the mode's),
// the program name before. Kept apart from Qt's application display name,
// which Qt would append to every window's caption. UI thread only.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// Shows the error box: critical icon, title ApplicationTitle(), text
// ApplicationErrorText(message), one OK button, and `details` behind the
// box's details button when not empty. Modal; returns when closed.
void ShowApplicationError(const QString& message, const QString& details = {});
// The same for an exception's message (UTF-8, or GBK when not valid UTF-8);
// the reasons nested in it (a failed save's) are the details.
void ShowApplicationError(const std::exception& error);

// A modal message box with one OK button, over `parent` (or the active
// window); `text` is plain text, shown as it is; `details`, when not empty,
// behind the box's details button. The box is at least as wide as its whole
// caption needs (CaptionWidth).
void ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                    const QString& text, const QString& details = {});

// Runs `action`; an exception it throws is shown in the error box instead of
// leaving the slot.
template <typename Action>
void Guarded(Action&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    ShowApplicationError(error);
  } catch (...) {
    ShowApplicationError(QStringLiteral("Unknown error"));
  }
}

}  // namespace kq::gui
