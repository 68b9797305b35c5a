#include "gui/CaptionWidth.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

namespace kq::gui {

namespace {

// The font window managers' titles are most likely drawn in, for measuring.
QFont TitleBarFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  const QFont application = QApplication::font();
  // Compared in pixels: either may be given in points or in pixels.
  if (QFontInfo(application).pixelSize() > QFontInfo(font).pixelSize()) font = application;
  font.setBold(true);
  return font;
}

}  // namespace

int CaptionWidth(const QString& caption) {
  const QFontMetrics metrics(TitleBarFont());
  // A title bar is about the title font's height and a few pixels high, and
  // a frame button about a square of it.
  const int button = metrics.height() + 8;
  const int blank = metrics.height();
  return metrics.horizontalAdvance(caption) + 2 * blank + 4 * button;
}

}  // namespace kq::gui
