// Marking two-page artwork as a person does: the button pressed, pairs marked in the dialog with
// the keys, the side file read back, and a conversion that joins exactly the marked pages.
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QtTest>
#include <filesystem>

#include "gui/spread_labels.hpp"
#include "gui_test_support.hpp"
#include "image/codecs.hpp"
#include "image/image_size.hpp"
#include "support/archive_fixtures.hpp"
#include "support/book_reading.hpp"

using namespace pagelark;
using namespace pagelark::gui;
using namespace pagelark::gui::testing;
using namespace pagelark::testing;
namespace fs = std::filesystem;
using image::Image;
using image::Mode;

namespace {

QApplicationMessaging* application = nullptr;

// A page of black and white squares edge to edge: art runs into the gutter on both sides and
// there is no margin a crop could take away. With `margin`, the left 5 % stay white.
std::string page_png(int width, int height, bool margin = false) {
  Image page(width, height, Mode::L, 255);
  for (int y = 0; y < height; ++y) {
    for (int x = margin ? width / 20 : 0; x < width; ++x) {
      page.row(y)[x] = ((x / 10 + y / 10) % 2 == 0) ? 0 : 255;
    }
  }
  const auto bytes = image::encode_png(page);
  return {bytes.begin(), bytes.end()};
}

// A comic archive of `pages` portrait pages; the pages listed in `margins` have a white margin
// where a seam would be.
QString make_cbz(const QString& folder, const QString& name, int pages,
                 const std::vector<int>& margins = {}) {
  std::vector<Member> members;
  const std::string plain = page_png(150, 200);
  const std::string white_edge = page_png(150, 200, true);
  for (int i = 0; i < pages; ++i) {
    const bool margin = std::find(margins.begin(), margins.end(), i) != margins.end();
    members.push_back({QString("%1.png").arg(i + 1, 3, 10, QChar('0')).toStdString(),
                       margin ? white_edge : plain});
  }
  const QString path = QDir(folder).filePath(name);
  write_zip(path.toStdString(), members);
  return path;
}

QByteArray bytes_of(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void release(QWidget* widget, Qt::Key key) { QTest::keyRelease(widget, key); }

// Presses the button and waits for the dialog to show its first preview; null when it never
// does.
LabelSpreadsDialog* open_dialog(TAVGUI& gui) {
  gui.labelSpreadsButton->click();
  (void)QTest::qWaitFor(
      [&] { return gui.spreadDialog != nullptr && gui.spreadDialog->isVisible(); }, 20000);
  return gui.spreadDialog;
}

bool scan_over(const LabelSpreadsDialog& dialog) {
  return !dialog.position->text().contains("Still looking");
}

}  // namespace

class SpreadLabelsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { reset_settings(); }

  void markedPairsAreJoinedByTheNextConversion() {
    QTemporaryDir folder;
    // Eight pages: candidate pairs start at 0, 2, 4 and 6; pair 2 has a white gutter.
    const QString cbz = make_cbz(folder.path(), "Book.cbz", 8, {2});
    Window w(*application);
    TAVGUI& gui = *w.gui;
    gui.handleMessage(cbz);
    LabelSpreadsDialog* dialog = open_dialog(gui);
    QVERIFY2(dialog != nullptr, qPrintable(message_texts(gui).join("\n")));
    QCOMPARE(dialog->windowTitle(), cbz);
    QVERIFY(!gui.labelSpreadsButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(scan_over(*dialog), 120000);
    QCOMPARE(dialog->index2page.values(),
             (QStringList{"label-0000.png", "label-0004.png", "label-0006.png"}));
    QCOMPARE(dialog->label2->text(), QString("not a spread"));
    QVERIFY(!dialog->label->pixmap().isNull());
    // The preview fills most of the screen's height.
    QCOMPARE(dialog->label->pixmap().height(), dialog->available_height * 9 / 10);

    release(dialog, Qt::Key_Space);  // mark 0
    QCOMPARE(dialog->label2->text(), QString("spread"));
    release(dialog, Qt::Key_Right);
    QCOMPARE(dialog->label2->text(), QString("not a spread"));
    release(dialog, Qt::Key_Space);  // 4 marked and unmarked again
    release(dialog, Qt::Key_Space);
    QCOMPARE(dialog->label2->text(), QString("not a spread"));
    release(dialog, Qt::Key_Right);
    release(dialog, Qt::Key_Right);  // stays on the last preview
    QCOMPARE(dialog->index, 2);
    dialog->markButton->click();  // mark 6 with the mouse
    release(dialog, Qt::Key_Left);
    release(dialog, Qt::Key_Left);
    release(dialog, Qt::Key_Left);
    QCOMPARE(dialog->index, 0);
    QCOMPARE(dialog->label2->text(), QString("spread"));
    QCOMPARE(dialog->spreads, (QStringList{"label-0000.png", "label-0006.png"}));
    release(dialog, Qt::Key_Return);

    QTRY_VERIFY_WITH_TIMEOUT(!gui.labellingSpreads(), 60000);
    QCOMPARE(bytes_of(cbz + ".json"), QByteArray(R"({"spreads": [0, 6]})"));
    QVERIFY(gui.labelSpreadsButton->isEnabled());
    QVERIFY(!work_folders_left());
    QVERIFY(message_texts(gui).contains("INFO: Marked 2 two-page spread(s) in Book.cbz."));

    // The book: six pages, the first and the last of them two pages wide (turned upright).
    select_by_text(gui.deviceBox, "Kindle Paperwhite 11");
    select_by_text(gui.formatBox, "CBZ");
    convert(gui);
    const fs::path book = QDir(folder.path()).filePath("Book_tav0.cbz").toStdString();
    QVERIFY2(fs::is_regular_file(book), qPrintable(message_texts(gui).join("\n")));
    std::vector<std::pair<int, int>> sizes;
    for (const ZipEntry& entry : zip_entries(book)) {
      if (entry.name.ends_with("/") || entry.name.ends_with(".xml")) continue;
      const std::string bytes = zip_read(book, entry.name);
      sizes.push_back(image::image_size(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    }
    QCOMPARE(sizes.size(), std::size_t{6});
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const auto [width, height] = sizes[i];
      const double ratio = std::max(width, height) / static_cast<double>(std::min(width, height));
      const bool joined = i == 0 || i == 5;
      QVERIFY2(joined ? ratio > 1.45 : ratio < 1.4,
               qPrintable(QString("page %1: %2 x %3").arg(i).arg(width).arg(height)));
    }
  }

  void closingWritesNothingAndPlainSourcesShowNoDialog() {
    QTemporaryDir folder;
    const QString marked = make_cbz(folder.path(), "Marked.cbz", 4);
    // Every page has a white gutter on one side: no pair to ask about.
    const QString plain = make_cbz(folder.path(), "Plain.cbz", 6, {0, 1, 2, 3, 4, 5});
    const QByteArray earlier(R"({"spreads": [2]})");
    for (const QString& source : {marked, plain}) {
      QFile side(source + ".json");
      QVERIFY(side.open(QIODevice::WriteOnly));
      side.write(earlier);
    }
    Window w(*application);
    TAVGUI& gui = *w.gui;
    gui.handleMessage(marked);
    gui.handleMessage(plain);
    LabelSpreadsDialog* dialog = open_dialog(gui);
    QVERIFY(dialog != nullptr);
    release(dialog, Qt::Key_Space);
    QVERIFY(dialog->close());
    // The second source is looked at next and has nothing to show.
    QTRY_VERIFY_WITH_TIMEOUT(!gui.labellingSpreads(), 120000);
    QVERIFY(gui.spreadDialog == nullptr);
    QCOMPARE(bytes_of(marked + ".json"), earlier);
    QCOMPARE(bytes_of(plain + ".json"), earlier);
    QVERIFY(message_texts(gui).contains("INFO: No page pairs to mark in Plain.cbz."));
    QVERIFY(!work_folders_left());
  }

  void aLongBookStaysUsableWhilePreviewsLoad() {
    QTemporaryDir folder;
    const QString cbz = make_cbz(folder.path(), "Long.cbz", 300);
    Window w(*application);
    TAVGUI& gui = *w.gui;
    gui.handleMessage(cbz);
    LabelSpreadsDialog* dialog = open_dialog(gui);
    QVERIFY(dialog != nullptr);
    // Keys work while the scan goes on, and every pair arrives in the end.
    release(dialog, Qt::Key_Right);
    QTRY_VERIFY_WITH_TIMEOUT(scan_over(*dialog), 300000);
    QCOMPARE(dialog->images.size(), 150);
    QCOMPARE(dialog->index2page.value(149), QString("label-0298.png"));
    for (int i = 0; i < 200; ++i) release(dialog, Qt::Key_Right);
    QCOMPARE(dialog->index, 149);
    dialog->saveButton->click();  // nothing marked
    QTRY_VERIFY_WITH_TIMEOUT(!gui.labellingSpreads(), 60000);
    QCOMPARE(bytes_of(cbz + ".json"), QByteArray(R"({"spreads": []})"));

    // Closed at once: the scan stops and leaves nothing behind.
    QFile::remove(cbz + ".json");
    dialog = open_dialog(gui);
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->close());
    QTRY_VERIFY_WITH_TIMEOUT(!gui.labellingSpreads(), 120000);
    QVERIFY(!QFile::exists(cbz + ".json"));
    QVERIFY(!work_folders_left());
    QVERIFY(gui.labelSpreadsButton->isEnabled());
  }

  void aSourceThatCannotBePreparedIsReported() {
    QTemporaryDir folder;
    const QString junk = QDir(folder.path()).filePath("Broken.cbz");
    QFile file(junk);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is not a zip archive at all");
    file.close();
    const QString good = make_cbz(folder.path(), "Good.cbz", 4);
    Window w(*application);
    TAVGUI& gui = *w.gui;
    gui.handleMessage(junk);
    gui.handleMessage(good);
    gui.labelSpreadsButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(!gui.labellingSpreads(), 120000);
    // The failure ends the marking: the second source is not looked at.
    QVERIFY(gui.spreadDialog == nullptr);
    const QStringList messages = message_texts(gui);
    QVERIFY2(messages.last().startsWith("ERROR: "), qPrintable(messages.join("\n")));
    QVERIFY(!QFile::exists(good + ".json"));
    QVERIFY(!work_folders_left());

    // And with nothing in the list, the button says what to do.
    gui.clearJobs();
    gui.labelSpreadsButton->click();
    QVERIFY(message_texts(gui).contains("ERROR: Drop in a book or choose a file first."));
  }

 private:
};

int main(int argc, char** argv) { return run_gui_tests<SpreadLabelsTest>(argc, argv, application); }

#include "spread_labels_test.moc"
