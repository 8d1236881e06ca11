/*
 * Builds the private surroundings and the window that the desktop tests run in, then drives and
 * reads that window for them. The environment variables must be set before the application object
 * exists, since Qt picks its platform while that object is built. A Window owns the main window
 * and hands it to the controller, and the remaining helpers press its controls, wait on its worker
 * or read its job list.
 */
#include "gui_test_support.hpp"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QTextDocument>
#include <cstdlib>

#include "gui/worker.hpp"

namespace pagelark::gui::testing {

void isolate_environment() {
  // Static, so the folder lasts until the program ends and the paths put into the environment stay
  // valid.
  static QTemporaryDir root;
  const QString base = root.path();
  for (const char* folder : {"config", "runtime", "tmp"}) QDir(base).mkpath(folder);
  QFile::setPermissions(base + "/runtime",
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("XDG_CONFIG_HOME", (base + "/config").toUtf8());
  qputenv("XDG_RUNTIME_DIR", (base + "/runtime").toUtf8());
  qputenv("TMPDIR", (base + "/tmp").toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

void reset_settings(const QVariantMap& values) {
  QSettings settings(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
  settings.clear();
  for (auto it = values.begin(); it != values.end(); ++it) settings.setValue(it.key(), it.value());
  settings.sync();
}

Window::Window(QApplicationMessaging& app) : window(std::make_unique<QMainWindowTAV>()) {
  gui = new TAVGUI(app, *window);
}

Window::~Window() {
  // The handler goes first, so tearing the window down cannot call into it.
  window->closeHandler = nullptr;
  window.reset();
}

bool Window::close() { return window->close(); }

QString copy_sample_comic(const QString& into, const QString& name, int copies) {
  const QString folder = QDir(into).filePath(name);
  QDir().mkpath(folder);
  const QDir sample(QStringLiteral(PAGELARK_SOURCE_DIR "/samples/sample-comic"));
  int page = 0;
  for (int copy = 0; copy < copies; ++copy) {
    for (const QString& file : sample.entryList(QDir::Files, QDir::Name)) {
      // The page number runs on across copies, so no name repeats, and four digits keep name order
      // equal to page order: 0001.png, 0002.png.
      QFile::copy(sample.filePath(file),
                  QDir(folder).filePath(QString("%1.png").arg(++page, 4, 10, QChar('0'))));
    }
  }
  return folder;
}

void select_by_text(QComboBox* box, const QString& text) {
  const int index = box->findText(text, Qt::MatchStartsWith);
  QVERIFY2(index >= 0, qPrintable(text));
  box->setCurrentIndex(index);
  // Setting the index from code does not emit activated, which a user's choice would.
  emit box->activated(index);
}

void convert(TAVGUI& gui) {
  gui.convertButton->click();
  // Polls for up to ten minutes while events keep running, so the worker's signals still arrive.
  QTRY_VERIFY_WITH_TIMEOUT(!gui.worker->isRunning() && gui.conversionAlive == false &&
                               gui.convertButton->text() == "Make my book",
                           600000);
  QCoreApplication::processEvents();
}

bool work_folders_left() {
  return !QDir(QDir::tempPath()).entryList({"TAV-*"}, QDir::Dirs).isEmpty();
}

QStringList message_texts(const TAVGUI& gui) {
  QStringList texts;
  for (int row = 0; row < gui.jobList->count(); ++row) {
    QListWidgetItem* item = gui.jobList->item(row);
    if (!item->data(MESSAGE_ROLE).toBool()) continue;
    const auto* label = qobject_cast<QLabel*>(gui.jobList->itemWidget(item));
    QTextDocument document;
    document.setHtml(label != nullptr ? label->text() : QString());
    texts << document.toPlainText();
  }
  return texts;
}

}  // namespace pagelark::gui::testing
