// Conversions between the window's Unicode text and the 8-bit local (GBK)
// text that the settings and devices hold.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kq::gui {

// GBK bytes to screen text.
QString FromLocal(std::string_view local);

// Screen text to GBK bytes; a character GBK cannot hold becomes "?".
std::string ToLocal(const QString& text);

// The text of an error message: UTF-8 when it is valid UTF-8, GBK otherwise.
QString FromMessage(std::string_view message);

}  // namespace kq::gui
