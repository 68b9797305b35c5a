/*
 * Sets up the application's process-wide identity, fonts and Qt translation catalogue. Fonts fall
 * back to the CJK family in two ways: legacy family names are mapped to it by substitution, and
 * each font built here lists it second among its families. InstallQtTranslations keeps at most one
 * translator of its own installed, tracked through a QPointer.
 */
#include "gui/GuiSetup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include "gui/Artwork.h"

namespace kq::gui {

namespace {

// A CJK font shipped by Debian (fonts-wqy-microhei).
const QString kCjkFont = QStringLiteral("WenQuanYi Micro Hei");

// Qt's translation catalogue of its base modules (Debian qt6-translations-l10n).
const QString kQtTranslations = QStringLiteral("qtbase_zh_CN.qm");

// The QPointer reads as null once the application object deletes its child translator, so the
// check in InstallQtTranslations sees no stale object.
QPointer<QTranslator> installed_translator;  // owned by the application object

QFont WithFallback(const QString& family, int point_size) {
  QFont font;
  // The named family comes first; characters it lacks are taken from the CJK font.
  font.setFamilies({family, kCjkFont});
  font.setPointSize(point_size);
  return font;
}

}  // namespace

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("kqinterface"));
  QApplication::setApplicationVersion(QStringLiteral(KQ_VERSION));
  QApplication::setWindowIcon(ApplicationIcon());
  for (const QString& family :
       {QStringLiteral("MS Sans Serif"), QStringLiteral("宋体"), QStringLiteral("SimSun")}) {
    // The substitution also covers widgets that name these families themselves, not only the fonts
    // built by WithFallback.
    QFont::insertSubstitution(family, kCjkFont);
  }
  QApplication::setFont(DialogFont());
  InstallQtTranslations(QtTranslationsDirectory());
}

QString QtTranslationsDirectory() {
  const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
  // The folder beside the program is used only when it holds this exact file; otherwise Qt's own
  // path is returned, even when no catalogue is there.
  if (QFileInfo(QDir(beside).filePath(kQtTranslations)).isFile()) return beside;
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool InstallQtTranslations(const QString& directory) {
  // The earlier translator is removed before any check, so a failing call leaves none installed.
  if (installed_translator) {
    QCoreApplication::removeTranslator(installed_translator);
    delete installed_translator;
  }
  if (directory.isEmpty()) return false;  // not the working directory
  // Only this file: QTranslator would fall back to less specific names.
  const QString path = QDir(directory).filePath(kQtTranslations);
  if (!QFileInfo(path).isFile()) return false;
  // The translator is parented to the application, so it goes away with it even if it is never
  // replaced.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(path) || !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  installed_translator = translator;
  return true;
}

QFont MainWindowFont() { return WithFallback(QStringLiteral("MS Sans Serif"), 8); }

QFont DialogFont() { return WithFallback(QStringLiteral("宋体"), 9); }

}  // namespace kq::gui
