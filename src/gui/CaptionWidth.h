// How wide a window must be for its frame to show the whole caption.
#pragma once

#include <QString>

namespace kq::gui {

// The width in pixels at which a top-level window's frame shows `caption`
// uncut: the caption in bold (as most window managers draw titles) in the
// system's title font, or the application's font when that is larger, plus
// room for the frame's icon and three buttons and a blank on either side of
// the text. The window manager's own font and buttons are unknown to the
// program, so this errs on the wide side. Needs the application object; UI
// thread only.
int CaptionWidth(const QString& caption);

}  // namespace kq::gui
