/*
 * Converts between QString's UTF-16 and local or UTF-8 bytes through the text library's UTF-16
 * routines. Lengths are passed explicitly, so embedded zero characters are kept.
 */
#include "gui/GuiText.h"

#include "text/TextConversion.h"

namespace kq::gui {

QString FromLocal(std::string_view local) {
  const std::u16string text = FromLocalText(local);
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToLocal(const QString& text) {
  return ToLocalText(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                         static_cast<size_t>(text.size())));
}

QString FromMessage(std::string_view message) {
  const std::u16string text = DecodeUtf8(message);
  // An empty decode of a non-empty message is taken as invalid UTF-8, and the bytes are then read
  // as local text.
  if (text.empty() && !message.empty()) return FromLocal(message);
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace kq::gui
