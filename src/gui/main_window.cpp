/*
 * Lets closeHandler alone decide a close request, with Qt's default when unset.
 */
#include "gui/main_window.hpp"

#include <QCloseEvent>

namespace pagelark::gui {

void QMainWindowTAV::closeEvent(QCloseEvent* event) {
  if (closeHandler) {
    closeHandler(event);
  } else {
    QMainWindow::closeEvent(event);
  }
}

}  // namespace pagelark::gui
