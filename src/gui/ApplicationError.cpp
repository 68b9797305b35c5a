#include "gui/ApplicationError.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QScreen>
#include <QSpacerItem>
#include <algorithm>

#include "base/Errors.h"
#include "gui/CaptionWidth.h"
#include "gui/GuiText.h"

namespace kq::gui {

namespace {

QString application_title;  // empty until SetApplicationTitle

QWidget* BoxParent() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

// Makes `box` at least as wide as its caption needs (CaptionWidth, at most
// the screen's width). QMessageBox sets its own fixed size whenever it is
// shown, from its layout's minimum width and the caption in the
// application's font with too little room for the frame's buttons, so a
// minimum width set on the box is lost; a fixed-width spacer across a row of
// its own in the box's grid becomes part of that layout minimum. To be
// called once the box's icon and texts are set: setting the icon again
// rebuilds the layout without the spacer.
void KeepCaptionWhole(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  int width = CaptionWidth(box.windowTitle());
  if (const QScreen* screen = box.screen()) {
    width = std::min(width, screen->availableGeometry().width());
  }
  const QMargins layout = grid->contentsMargins();
  const QMargins frame = box.contentsMargins();
  width -= layout.left() + layout.right() + frame.left() + frame.right();
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(),
                0, 1, grid->columnCount());
}

}  // namespace

QString ApplicationErrorText(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

QString ApplicationTitle() {
  return application_title.isEmpty() ? QCoreApplication::applicationName() : application_title;
}

void SetApplicationTitle(const QString& title) { application_title = title; }

void ShowApplicationError(const QString& message, const QString& details) {
  ShowMessageBox(BoxParent(), QMessageBox::Critical, ApplicationTitle(),
                 ApplicationErrorText(message), details);
}

void ShowApplicationError(const std::exception& error) {
  ShowApplicationError(FromMessage(error.what()), FromMessage(NestedReasons(error)));
}

void ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                    const QString& text, const QString& details) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, parent ? parent : BoxParent());
  // Shown as it is: a text holding tags (a guest record, an error naming
  // "<...>") is never taken for rich text.
  box.setTextFormat(Qt::PlainText);
  if (!details.isEmpty()) box.setDetailedText(details);
  KeepCaptionWhole(box);
  box.exec();
}

}  // namespace kq::gui
