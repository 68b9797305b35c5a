// Placing a control on a fixed-size form.
#pragma once

#include <QString>
#include <QWidget>

namespace kq::gui {

// Names `widget` and places it at (left, top) with `width`, or its natural
// width when 0; the height is always the control's natural height. Returns
// `widget`. UI thread only.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width = 0) {
  widget->setObjectName(QString::fromLatin1(name));
  const QSize hint = widget->sizeHint();
  widget->setGeometry(left, top, width > 0 ? width : hint.width(), hint.height());
  return widget;
}

}  // namespace kq::gui
