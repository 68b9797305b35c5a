#include "gui/ApplicationError.h"

#include <QApplication>
#include <QCoreApplication>

#include "base/Errors.h"
#include "gui/GuiText.h"

namespace kq::gui {

namespace {

QString application_title;  // empty until SetApplicationTitle

QWidget* BoxParent() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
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
  box.exec();
}

}  // namespace kq::gui
