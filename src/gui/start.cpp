/*
 * Turns the arguments into absolute paths and runs the application. A second instance forwards its
 * sources, then ARISE, and exits with 0; a first instance feeds them through the same
 * handleMessage once the window is built.
 */
#include "gui/start.hpp"

#include <QDir>
#include <QtGlobal>
#include <clocale>

#include "core/startup.hpp"
#include "gui/application.hpp"
#include "gui/main_window.hpp"
#include "gui/tavgui.hpp"

namespace pagelark::gui {

QStringList source_arguments(int argc, char** argv) {
  QStringList sources;
  for (int i = 1; i < argc; ++i) {
    const QString argument = QString::fromLocal8Bit(argv[i]);
    sources << (argument.isEmpty() ? argument
                                   : QDir::cleanPath(QDir::current().absoluteFilePath(argument)));
  }
  return sources;
}

int start(int& argc, char** argv, const QStringList& sources) {
  dependencyCheck(3, {Component{"Qt", "6.0.0", qVersion(), 3}});
  qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
  QApplicationMessaging app(argc, argv);
  if (app.isRunning()) {
    for (const QString& source : sources) app.sendMessage(source);
    app.sendMessage(QStringLiteral("ARISE"));
    return 0;
  }
  // Archive entry names are read as UTF-8 whatever the user's locale (QApplication set it).
  std::setlocale(LC_CTYPE, "C.UTF-8");
  QMainWindowTAV window;
  // Declared after window so that it is destroyed first and leaves window's child list before
  // window deletes its children.
  TAVGUI gui(app, window);
  for (const QString& source : sources) gui.handleMessage(source);
  return QApplicationMessaging::exec();
}

}  // namespace pagelark::gui
