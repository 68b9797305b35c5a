// Process-wide settings of the window layer.
#pragma once

#include <QFont>

namespace kq::gui {

// Names the application ("kqinterface", version 1.0.0.0), sets the window
// icon and the fonts: the classic font names map to WenQuanYi Micro Hei, so
// Chinese text renders on a Linux desktop. Called once after the application
// object exists.
void SetUpApplication();

// The main window's font: "MS Sans Serif" 8 points.
QFont MainWindowFont();
// The dialogs' font: 宋体 9 points.
QFont DialogFont();

}  // namespace kq::gui
