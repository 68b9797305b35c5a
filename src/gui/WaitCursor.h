// The wait cursor while a device operation blocks the window.
#pragma once

#include <QApplication>

namespace kq::gui {

// Shows the wait cursor from construction to destruction (so also while an
// exception leaves the operation). UI thread only.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace kq::gui
