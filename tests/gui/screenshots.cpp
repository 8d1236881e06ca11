// Saves screenshots of the desktop window for a person to look at: light and dark system
// palettes, the extra choices closed and open, at the first size of the form, a small window
// and the usual size; runs, the safety scan, help, the metadata editor and the marking of two-page
// artwork. Run under a real display server (scripts/screenshots uses Xvfb).
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "gui/metadata_editor.hpp"
#include "gui/spread_labels.hpp"
#include "gui/worker.hpp"
#include "gui_test_support.hpp"

using namespace pagelark::gui;
using namespace pagelark::gui::testing;

namespace {

// Setting a role without naming a colour group covers the active, inactive and disabled groups
// alike, so disabled text comes out white too. Roles not listed here get no dark value.
QPalette dark_palette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(0x20, 0x22, 0x25));
  palette.setColor(QPalette::WindowText, Qt::white);
  palette.setColor(QPalette::Base, QColor(0x18, 0x19, 0x1a));
  palette.setColor(QPalette::AlternateBase, QColor(0x23, 0x25, 0x27));
  palette.setColor(QPalette::Text, Qt::white);
  palette.setColor(QPalette::Button, QColor(0x30, 0x32, 0x35));
  palette.setColor(QPalette::ButtonText, Qt::white);
  palette.setColor(QPalette::Highlight, QColor(0x3d, 0x6e, 0xb4));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::ToolTipBase, QColor(0x23, 0x25, 0x27));
  palette.setColor(QPalette::ToolTipText, Qt::white);
  return palette;
}

// The wait runs the event loop so that pending layout and painting reach the screen before the
// grab; call this after the last change of state. A file that cannot be written is reported on
// stderr and the run goes on.
void save(QWidget& window, const QDir& out, const QString& name) {
  QTest::qWait(150);
  QPixmap shot = window.screen()->grabWindow(window.winId());
  // The screen grab shows what the display server holds. Where that yields nothing, the widget is
  // drawn into a pixmap instead.
  if (shot.isNull() || shot.size().isEmpty()) shot = window.grab();
  const QString path = out.filePath(name + ".png");
  if (!shot.save(path)) std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

// Keeps the event loop running while it polls. A timeout prints a line and returns normally, so
// the next shot then shows whatever state the window has reached.
template <typename Condition>
void wait_until(Condition condition, int milliseconds) {
  if (!QTest::qWaitFor(condition, milliseconds)) std::fprintf(stderr, "gave up waiting\n");
}

// A run in progress, a finished run, the safety scan's report and the help window.
void runScenes(Window& w, const QDir& out) {
  TAVGUI& gui = *w.gui;
  w.window->resize(860, 860);
  gui.advancedButton->setChecked(false);
  const auto top = [&gui] { gui.mainScroll->verticalScrollBar()->setValue(0); };
  QTemporaryDir work;
  const QString big = copy_sample_comic(work.path(), "Long Volume", 12);
  const int cbz = gui.formatBox->findText("CBZ", Qt::MatchStartsWith);
  gui.formatBox->setCurrentIndex(cbz);
  // Qt emits `activated` only when a user picks an entry; setting the index in code does not, so
  // slots tied to it need this signal sent by hand.
  emit gui.formatBox->activated(cbz);
  gui.handleMessage(big);
  gui.convertButton->click();
  wait_until([&] { return gui.progressBar->isVisible() && gui.progressBar->value() >= 3; }, 300000);
  QTest::qWait(2200);  // let the step line gather its dots
  top();
  save(*w.window, out, "run-in-progress");
  // The same button is clicked again in mid-run, and the next scene starts only when the worker
  // thread has stopped.
  gui.convertButton->click();
  wait_until([&] { return !gui.worker->isRunning(); }, 300000);
  QTest::qWait(300);

  const QString small = copy_sample_comic(work.path(), "Short Story", 1);
  gui.handleMessage(small);
  gui.convertButton->click();
  wait_until([&] { return !gui.worker->isRunning() && !gui.conversionAlive; }, 300000);
  QTest::qWait(300);
  top();
  save(*w.window, out, "run-finished");

  // The list is emptied first, so that the report covers just two sources: the short comic and a
  // folder with nothing in it.
  gui.clearJobs();
  gui.handleMessage(small);
  QDir().mkpath(QDir(work.path()).filePath("Empty Folder"));
  gui.handleMessage(QDir(work.path()).filePath("Empty Folder"));
  gui.preflightButton->click();
  wait_until([&] { return gui.preflightButton->isEnabled(); }, 300000);
  QTest::qWait(300);
  top();
  save(*w.window, out, "preflight-report");

  // The metadata editor, one folder and then a shelf of three.
  const auto shoot = [&out](const QString& name) {
    // `name` is captured by value because this inner function outlives the call that made it. It
    // shows the dialog without blocking, takes the shot and closes it again, so the scenes run on
    // with nobody at the screen.
    return [&out, name](QDialog* dialog) {
      dialog->show();
      if (!QTest::qWaitForWindowExposed(dialog)) std::fprintf(stderr, "editor not shown\n");
      save(*dialog, out, name);
      dialog->close();
    };
  };
  gui.showModal = shoot("metadata-editor");
  gui.selectFileMetaEditor(QDir(small).filePath("ComicInfo.xml"));
  gui.showModal = shoot("metadata-editor-bulk");
  QStringList shelf;
  for (const QString name : {"Vol 1", "Vol 2", "Vol 3"}) {
    shelf << QDir(copy_sample_comic(work.path(), name, 1)).filePath("ComicInfo.xml");
  }
  // The three paths are loaded into the editor directly, and the hook is then called by hand on
  // its dialog.
  gui.editor->loadData(shelf);
  gui.editor->bulkVolumeCheck->setChecked(true);
  gui.showModal(gui.editor->ui);

  // Marking two-page artwork: pages cut from wide drawings, so each seam shows one picture.
  const QString spreads = QDir(work.path()).filePath("Spread Book");
  QDir().mkpath(spreads);
  for (int pair = 0; pair < 3; ++pair) {
    QImage wide(1200, 800, QImage::Format_Grayscale8);
    wide.fill(Qt::white);
    QPainter painter(&wide);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 10));
    // The centre lies at x = 600, exactly where the drawing is cut, so the ellipse crosses the
    // seam in each pair; its horizontal radius grows from 300 to 340 and 380. The line below also
    // meets the seam at y = 400 each time: for the first pair it runs from 700 down to 100.
    painter.drawEllipse(QPoint(600, 400), 300 + 40 * pair, 250);
    painter.drawLine(0, 700 - 100 * pair, 1200, 100 + 100 * pair);
    painter.setFont(QFont("DejaVu Sans", 90, QFont::Bold));
    painter.drawText(QRect(0, 0, 1200, 800), Qt::AlignCenter, QString("WHOOSH %1").arg(pair + 1));
    painter.end();
    // Right to left: the right half is read first.
    wide.copy(600, 0, 600, 800).save(QDir(spreads).filePath(QString("%1a.png").arg(pair)));
    // The names sort in reading order: 0a, 0b, 1a, 1b, 2a, 2b. Each a page is followed by the b
    // page that continues its picture.
    wide.copy(0, 0, 600, 800).save(QDir(spreads).filePath(QString("%1b.png").arg(pair)));
  }
  gui.clearJobs();
  gui.handleMessage(spreads);
  gui.labelSpreadsButton->click();
  wait_until([&] { return gui.spreadDialog != nullptr && gui.spreadDialog->isVisible(); }, 300000);
  // If the dialog never came up, both shots are skipped and the wait for the marking to end still
  // follows.
  if (LabelSpreadsDialog* dialog = gui.spreadDialog) {
    wait_until([&] { return !dialog->position->text().contains("Still looking"); }, 300000);
    save(*dialog, out, "spread-labelling");
    // Right moves on to the second preview and Space marks it, so the second shot differs from the
    // first in both pair and mark.
    QTest::keyRelease(dialog, Qt::Key_Right);
    QTest::keyRelease(dialog, Qt::Key_Space);
    save(*dialog, out, "spread-labelling-marked");
    dialog->close();
  }
  wait_until([&] { return !gui.labellingSpreads(); }, 300000);

  // Queued before the help is opened, so that it can fire from the event loop of a modal window
  // while the call below is still waiting. With no modal window up after 800 ms it does nothing.
  QTimer::singleShot(800, [&out] {
    if (QWidget* help = QApplication::activeModalWidget()) {
      save(*help, out, "help-window");
      help->close();
    }
  });
  gui.openFriendlyHelp();
}

}  // namespace

// The output folder has to exist, as it is not created here. Only a missing argument gives a
// failing exit status; shots that could not be written leave it at 0.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_screenshots OUTPUT-FOLDER\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  isolate_environment();
  QApplicationMessaging app(argc, argv);
  const QPalette light = QStyleFactory::create("Fusion")->standardPalette();
  for (const auto& [theme, palette] :
       {std::pair{QString("light"), light}, std::pair{QString("dark"), dark_palette()}}) {
    // The palette and the cleared settings come before the window is built, so each theme starts
    // from the same state and nothing carries over from the one before.
    QApplication::setPalette(palette);
    reset_settings();
    Window w(app);
    w.gui->addSource("/home/reader/Comics/Volume 01.cbz");
    w.gui->addMessage(
        "A long message that wraps across the job list to show how rows grow "
        "when the text does not fit on one line.",
        "warning");
    // Three sizes with three shots each make nine files per theme, named like
    // light-649x706-choices-open.png.
    for (const QSize size : {QSize(860, 860), QSize(649, 706), QSize(500, 500)}) {
      w.window->resize(size);
      if (!QTest::qWaitForWindowExposed(w.window.get())) std::fprintf(stderr, "window not shown\n");
      const QString stem = QString("%1-%2x%3").arg(theme).arg(size.width()).arg(size.height());
      w.gui->advancedButton->setChecked(false);
      w.gui->mainScroll->verticalScrollBar()->setValue(0);
      save(*w.window, out, stem + "-choices-closed");
      w.gui->advancedButton->setChecked(true);
      save(*w.window, out, stem + "-choices-open");
      // The maximum is read after the previous save, whose wait gave the layout time to add the
      // opened choices to the scroll range.
      w.gui->mainScroll->verticalScrollBar()->setValue(
          w.gui->mainScroll->verticalScrollBar()->maximum());
      save(*w.window, out, stem + "-bottom");
    }
    // These scenes are taken in the light theme only, and last, because they change the job list,
    // the format and the window size.
    if (theme == QLatin1String("light")) runScenes(w, out);
    w.close();
  }
  std::printf("%s\n", qPrintable(out.absolutePath()));
  return 0;
}
