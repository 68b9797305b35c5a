#include "gui/ApplicationError.h"

#include <QApplication>
#include <QCoreApplication>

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

void ShowApplicationError(const QString& message) {
  ShowMessageBox(BoxParent(), QMessageBox::Critical, ApplicationTitle(),
                 ApplicationErrorText(message));
}

void ShowApplicationError(const std::exception& error) {
  ShowApplicationError(FromMessage(error.what()));
}

void ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                    const QString& text) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, parent ? parent : BoxParent());
  // Shown as it is: a text holding tags (a guest record, an error naming
  // "<...>") is never taken for rich text.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace kq::gui
