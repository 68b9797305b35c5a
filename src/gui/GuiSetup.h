// Process-wide settings of the window layer.
#pragma once

#include <QFont>
#include <QString>

namespace kq::gui {

// Names the application ("kqinterface", version 1.0.0.0), sets the window
// icon and the fonts: the classic font names map to WenQuanYi Micro Hei, so
// Chinese text renders on a Linux desktop. Installs Qt's own Chinese
// translations from QtTranslationsDirectory() (InstallQtTranslations).
// The application display name is left unset: Qt would append it to every
// window's caption. Called once, on the UI thread, after the application
// object exists.
void SetUpApplication();

// Loads Qt's own Chinese translations (qtbase_zh_CN.qm) from `directory` and
// installs them in place of those an earlier call installed, so that Qt's
// standard texts (the message boxes' "OK" button, edit menus) read as on a
// Chinese desktop. Returns false when the file is absent or cannot be read
// (also for an empty `directory`): Qt's English texts then stay, and an
// earlier call's translations are removed. UI thread only.
bool InstallQtTranslations(const QString& directory);

// Where Qt's Chinese translations are: the folder "translations" beside the
// program when it holds them (the Windows program's folder, deployed with
// its DLLs), otherwise Qt's own translations directory (on Debian
// /usr/share/qt6/translations, from qt6-translations-l10n).
QString QtTranslationsDirectory();

// The main window's font: "MS Sans Serif" 8 points.
QFont MainWindowFont();
// The dialogs' font: 宋体 9 points.
QFont DialogFont();

}  // namespace kq::gui
