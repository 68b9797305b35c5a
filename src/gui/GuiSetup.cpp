#include "gui/GuiSetup.h"

#include <QApplication>

#include "gui/Artwork.h"

namespace kq::gui {

namespace {

// A CJK font shipped by Debian (fonts-wqy-microhei).
const QString kCjkFont = QStringLiteral("WenQuanYi Micro Hei");

QFont WithFallback(const QString& family, int point_size) {
  QFont font;
  font.setFamilies({family, kCjkFont});
  font.setPointSize(point_size);
  return font;
}

}  // namespace

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("kqinterface"));
  QApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
  QApplication::setWindowIcon(ApplicationIcon());
  for (const QString& family :
       {QStringLiteral("MS Sans Serif"), QStringLiteral("宋体"), QStringLiteral("SimSun")}) {
    QFont::insertSubstitution(family, kCjkFont);
  }
  QApplication::setFont(DialogFont());
}

QFont MainWindowFont() { return WithFallback(QStringLiteral("MS Sans Serif"), 8); }

QFont DialogFont() { return WithFallback(QStringLiteral("宋体"), 9); }

}  // namespace kq::gui
