#pragma once
// Shared set-up of the desktop tests: a private settings store and instance socket per test
// program, and a window built the way the launcher builds it.
#include <QComboBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "gui/application.hpp"
#include "gui/branding.hpp"
#include "gui/main_window.hpp"
#include "gui/tavgui.hpp"

namespace pagelark::gui::testing {

// Points the settings store, the runtime folder (instance socket) and TMPDIR at a fresh
// temporary folder. Call before the application object exists.
void isolate_environment();

// Empties the settings store, or fills it with `values`.
void reset_settings(const QVariantMap& values = {});

// A main window with its controller, as the launcher makes them.
struct Window {
  std::unique_ptr<QMainWindowTAV> window;
  TAVGUI* gui = nullptr;

  explicit Window(QApplicationMessaging& app);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  // Sends a close request as the user would; true when the window accepted it.
  bool close();
};

// A copy of the sample comic's pages, `copies` times over, in a new folder `name` inside
// `into`; returns the folder.
QString copy_sample_comic(const QString& into, const QString& name, int copies = 1);

// The main of a desktop test program: a private environment, the application object (the
// first instance), then the test object's slots.
template <typename Test>
int run_gui_tests(int argc, char** argv, QApplicationMessaging*& application) {
  isolate_environment();
  QApplicationMessaging app(argc, argv);
  if (app.isRunning()) return 1;  // another test instance holds the socket
  application = &app;
  Test test;
  return QTest::qExec(&test, argc, argv);
}

// Chooses the entry of a device or format list that starts with `text`, as a click would.
void select_by_text(QComboBox* box, const QString& text);

// Presses "Make my book" and waits until the window is idle again.
void convert(TAVGUI& gui);

// Whether a "TAV-" work folder is left in the temporary folder.
[[nodiscard]] bool work_folders_left();

// The labels of the message rows of the job list, as plain text ("INFO: ...").
[[nodiscard]] QStringList message_texts(const TAVGUI& gui);

}  // namespace pagelark::gui::testing
