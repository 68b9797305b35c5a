// The pictures of the operator window, drawn in code: the command images,
// the button glyphs, the password pictures, the About picture and the window
// icon. All are drawn on a transparent background.
#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>

namespace kq::gui {

// The commands' image list, by image index: 0 settings (a gear), 1 password
// (a key), 2 About (an information sign), 3 exit (a door with an arrow).
QList<QIcon> CommandImages();

// Button glyphs: a green tick for OK, a red cross for Cancel.
QIcon OkGlyph();
QIcon CancelGlyph();

// A padlock, `size` × `size` (the password check dialog).
QPixmap PasswordPicture(int size);
// A padlock with a key before it, `size` × `size` (the password change dialog).
QPixmap ChangePasswordPicture(int size);
// The product picture of the About box: a member card over its reader.
QPixmap AboutPicture(QSize size);
// The window icon: a member card.
QIcon ApplicationIcon();

}  // namespace kq::gui
