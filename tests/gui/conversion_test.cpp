// Whole runs from the desktop window: sources added as a person adds them, Convert pressed, the
// books checked from outside like the command line's end-to-end tests do.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QtTest>
#include <filesystem>

#include "gui/worker.hpp"
#include "gui_test_support.hpp"
#include "support/book_reading.hpp"
#include "support/temp_dir.hpp"

using namespace pagelark;
using namespace pagelark::gui;
using namespace pagelark::gui::testing;
using namespace pagelark::testing;
namespace fs = std::filesystem;

namespace {

// Drives the main window through its widgets and judges a run by the files on disk and the texts
// in the message list. A test usually prepares a temporary folder, creates a Window, picks a
// device or format, adds sources with handleMessage and then runs convert. PATH decides whether
// KindleGen is found, so it has to be set before the Window is created; init puts it back before
// each test. The pointer here starts out null and is handed to run_gui_tests in main, and every
// Window needs it set.
QApplicationMessaging* application = nullptr;

// Returns bare names sorted by name, without looking into subfolders, so callers join them to the
// folder again. Hidden files are not listed.
QStringList files_in(const QString& folder, const QString& pattern) {
  return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

}  // namespace

class ConversionTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this before every test function, which is why tests can change PATH without
  // restoring it themselves.
  void init() {
    reset_settings();
    qputenv("PATH", original_path_);
  }

  // Adds one folder and one CBZ in the same run and expects one valid Kobo book for each, written
  // beside the sources.
  void koboBooksFromAFolderAndACbz() {
    const fs::path corpus = corpus_dir();
    if (corpus.empty()) QSKIP("the shared corpus is not beside this checkout");
    QTemporaryDir folder;
    const QString pages = QDir(folder.path()).filePath("Haruko");
    QDir().mkpath(pages);
    const QDir source(
        QString::fromStdString((corpus / "pages" / "manga-bw-screentone_haruko").string()));
    for (const QString& file : source.entryList(QDir::Files)) {
      // The pages are copied because books are written next to their source, and the corpus must
      // stay as it is.
      QVERIFY(QFile::copy(source.filePath(file), QDir(pages).filePath(file)));
    }
    const QString cbz = folder.filePath("Captain Science.cbz");
    QVERIFY(QFile::copy(QString::fromStdString((corpus / "archives" / "captain-science_comicbox" /
                                                "Captain Science #001.cbz")
                                                   .string()),
                        cbz));

    Window w(*application);
    TAVGUI& gui = *w.gui;
    select_by_text(gui.deviceBox, "Kobo Clara 2E");
    // The test never picks a format here: choosing the device has to lead to this one.
    QCOMPARE(gui.formatBox->currentText(), QString::fromUtf8("EPUB — works almost everywhere"));
    gui.handleMessage(pages);
    gui.handleMessage(cbz);
    convert(gui);

    const QStringList books = files_in(folder.path(), "*.kepub.epub");
    QCOMPARE(books.size(), 2);
    for (const QString& book : books) {
      const fs::path path = QDir(folder.path()).filePath(book).toStdString();
      const auto check = epubcheck(path);
      QVERIFY2(check.passed(), check.output.c_str());
      QVERIFY(!read_epub(path).spine.empty());
    }
    // The same pages as the command line makes from the same folder.
    const QStringList haruko = files_in(folder.path(), "Haruko*.kepub.epub");
    QCOMPARE(haruko.size(), 1);
    QVERIFY(read_epub(QDir(folder.path()).filePath(haruko.front()).toStdString()).spine.size() >=
            4);
    QVERIFY(!work_folders_left());
    const QStringList messages = message_texts(gui);
    QVERIFY(messages.last().startsWith(QString::fromUtf8("INFO: Your book is ready")));
    QVERIFY(messages.contains("INFO: Creating EPUB files... Done!"));
    // A finished run marks its list as old, so that the next source added starts a new one.
    QVERIFY(gui.needClean);
  }

  void aBrokenBookDoesNotStopTheNext() {
    QTemporaryDir folder;
    const QString broken = folder.filePath("broken.cbz");
    QFile junk(broken);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a zip archive at all");
    // Closing flushes the text to disk before the converter opens the file.
    junk.close();
    const QString sample = copy_sample_comic(folder.path(), "Sample");

    Window w(*application);
    TAVGUI& gui = *w.gui;
    select_by_text(gui.formatBox, "CBZ");
    gui.handleMessage(broken);
    gui.handleMessage(sample);
    convert(gui);

    // The comparison is case-sensitive, so the capital S sorts before the small b. The broken
    // source is still there, and nothing was written in its place.
    QCOMPARE(files_in(folder.path(), "*.cbz"), (QStringList{"Sample.cbz", "broken.cbz"}));
    QVERIFY(zip_entries(QDir(folder.path()).filePath("Sample.cbz").toStdString()).size() >= 7);
    const QStringList messages = message_texts(gui);
    QVERIFY(
        messages.contains("ERROR: The Pagelark could not finish this book. Open Help & FAQ "
                          "for simple next steps."));
    // The second source was reached even though the first one failed, and the run still ends with
    // the ready message.
    QVERIFY(messages.contains("INFO: [2/2] Source: " + sample));
    QVERIFY(messages.last().startsWith(QString::fromUtf8("INFO: Your book is ready")));
    QVERIFY(!work_folders_left());
  }

  void stopEndsTheRunAndLeavesNothing() {
    QTemporaryDir folder;
    const QString first = copy_sample_comic(folder.path(), "First");
    const QString big = copy_sample_comic(folder.path(), "Big", 12);
    Window w(*application);
    TAVGUI& gui = *w.gui;
    select_by_text(gui.formatBox, "CBZ");
    gui.handleMessage(first);
    gui.handleMessage(big);
    // The button is clicked directly because the test has to act while the run is still going on.
    gui.convertButton->click();
    QCOMPARE(gui.convertButton->text(), QString("Stop"));
    QVERIFY(!gui.fileButton->isEnabled());
    // Stop while the second book's pages are being processed.
    QTRY_VERIFY_WITH_TIMEOUT(gui.progressBar->isVisible() && gui.progressBar->value() >= 2 &&
                                 message_texts(gui).contains("INFO: [2/2] Source: " + big),
                             600000);
    gui.convertButton->click();
    // Stopping is not immediate: the button stays disabled until the worker has ended, so it
    // cannot be pressed a second time meanwhile.
    QVERIFY(!gui.convertButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(
        !gui.worker->isRunning() && gui.convertButton->text() == "Make my book", 600000);
    QVERIFY(gui.convertButton->isEnabled());
    QVERIFY(message_texts(gui).contains("ERROR: Conversion interrupted."));
    // A book finished before the stop is kept, and the interrupted one must not appear.
    QCOMPARE(files_in(folder.path(), "*.cbz"), QStringList{"First.cbz"});
    // Hidden files are included here, so a partial book under a dot name would be noticed as well.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"First.cbz"});
    QVERIFY(!work_folders_left());
    // Ready for the next run.
    gui.handleMessage(first);
    // The stopped run had two sources, so finding only this one shows that the old list was
    // dropped.
    QCOMPARE(gui.sourcePaths(), QStringList{first});
  }

  // A MOBI from the window, through KindleGen when it is there and the built-in writer when not.
  void mobiWithAndWithoutKindleGen() {
    struct Case {
      const char* name;
      QByteArray path;
      bool kindleGen;
      QString step;
    };
    // The folder with the KindleGen double goes in front of the normal PATH, so it is found before
    // any installed copy. The second round uses the plain PATH and expects KindleGen to be absent.
    for (const Case& c :
         {Case{"KindleGen", QByteArray(KINDLEGEN_DOUBLE_DIR) + ":" + original_path_, true,
               "INFO: Processing MOBI files... Done!"},
          Case{"built-in writer", original_path_, false,
               "INFO: KindleGen not found: building MOBI with the built-in writer."}}) {
      qputenv("PATH", c.path);
      // A new folder for each round keeps the first round's Sample.mobi from passing for the
      // second's.
      QTemporaryDir folder;
      const QString sample = copy_sample_comic(folder.path(), "Sample");
      Window w(*application);
      TAVGUI& gui = *w.gui;
      QVERIFY2(gui.kindleGen == c.kindleGen, c.name);
      select_by_text(gui.deviceBox, "Kindle Paperwhite 11");
      gui.handleMessage(sample);
      convert(gui);
      QCOMPARE(files_in(folder.path(), "*.mobi"), QStringList{"Sample.mobi"});
      // The book is delivered as MOBI only, so an EPUB left beside it would be a leftover in
      // either round.
      QVERIFY2(files_in(folder.path(), "*.epub").isEmpty(), c.name);
      const QStringList messages = message_texts(gui);
      // Both rounds produce the same file name, so this message is what tells which writer made
      // the book.
      QVERIFY2(messages.contains(c.step), c.name);
      QVERIFY2(messages.last().startsWith(QString::fromUtf8("INFO: Your book is ready")), c.name);
    }
  }

  void kindleGenIsFoundAndItsVersionChecked() {
    qputenv("PATH", QByteArray(KINDLEGEN_DOUBLE_DIR) + ":" + original_path_);
    struct Case {
      QByteArray version, mode;
      bool found, outdated;
    };
    // The limit lies between 2.8, which is found but brings the warning, and 2.9, which does not.
    // In the last case the version is good but the probe fails, so KindleGen counts as not found
    // and no warning is given.
    for (const auto& [version, mode, found, outdated] :
         {Case{"2.8", "ok", true, true}, Case{"2.9", "ok", true, false},
          Case{"3.1", "ok", true, false}, Case{"2.9", "probe-fail", false, false}}) {
      qputenv("PAGELARK_KINDLEGEN_VERSION", version);
      qputenv("PAGELARK_KINDLEGEN_MODE", mode);
      Window w(*application);
      QCOMPARE(w.gui->kindleGen, found);
      const bool warned = message_texts(*w.gui).contains(
          "CHECK: Your KindleGen is outdated! MOBI conversion might fail.");
      QVERIFY2(warned == outdated, version.constData());
    }
    // init restores PATH but does not touch these two variables, so the test clears them itself.
    qunsetenv("PAGELARK_KINDLEGEN_VERSION");
    qunsetenv("PAGELARK_KINDLEGEN_MODE");
  }

  void aBookTooLargeForKindleGen() {
    qputenv("PATH", QByteArray(KINDLEGEN_DOUBLE_DIR) + ":" + original_path_);
    qputenv("PAGELARK_KINDLEGEN_MODE", "e23026");
    QTemporaryDir folder;
    const QString sample = copy_sample_comic(folder.path(), "Sample");
    Window w(*application);
    TAVGUI& gui = *w.gui;
    select_by_text(gui.deviceBox, "Kindle Paperwhite 11");
    gui.handleMessage(sample);
    convert(gui);
    // Cleared before the checks begin, because a failed QVERIFY returns from the test at once and
    // would leave the mode set for later tests.
    qunsetenv("PAGELARK_KINDLEGEN_MODE");
    const QStringList messages = message_texts(gui);
    QVERIFY(messages.contains("ERROR: KindleGen failed to create MOBI!"));
    QVERIFY(messages.contains("ERROR: Created EPUB file was too big. Weird file structure?"));
    // The size in the middle depends on the book made, so only the fixed start and end of the
    // message are compared.
    QVERIFY(std::any_of(messages.begin(), messages.end(), [](const QString& m) {
      return m.startsWith("ERROR: EPUB file: ") && m.endsWith("MB. Supported size: ~350MB.");
    }));
    QVERIFY(!messages.last().contains("ready"));
    // A failed run must leave neither the intermediate EPUB nor an unfinished MOBI.
    QVERIFY(files_in(folder.path(), "*.epub").isEmpty());
    QVERIFY(files_in(folder.path(), "*.mobi").isEmpty());
  }

  void outputFoldersAndFusion() {
    QTemporaryDir folder;
    const QString series = folder.filePath("Series");
    const QString one = copy_sample_comic(series, "Chapter 1");
    Window w(*application);
    TAVGUI& gui = *w.gui;
    select_by_text(gui.formatBox, "CBZ");
    // Partially checked: a folder named like the sources' folder, inside it.
    gui.defaultOutputFolderBox->setCheckState(Qt::PartiallyChecked);
    gui.handleMessage(one);
    convert(gui);
    // The source lies in Series, so the book goes into a second Series folder inside it, giving
    // Series/Series/Chapter 1.cbz below the temporary folder.
    const QString book = QDir(series).filePath("Series/Chapter 1.cbz");
    QVERIFY(QFileInfo::exists(book));
    QVERIFY(message_texts(gui).contains("INFO: Saved: " + book));

    // The chosen folder already holds a book of that name: it is kept, the new one beside it.
    const QString shelf = folder.filePath("Shelf");
    QDir().mkpath(shelf);
    QFile mine(QDir(shelf).filePath("Chapter 1.cbz"));
    QVERIFY(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    mine.close();
    gui.defaultOutputFolder = shelf;
    gui.defaultOutputFolderBox->setCheckState(Qt::Checked);
    // The source is added again because the list of a finished run does not carry over.
    gui.handleMessage(one);
    convert(gui);
    const QStringList shelved = files_in(shelf, "*.cbz");
    QCOMPARE(shelved.size(), 2);
    QVERIFY(mine.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), QByteArray("mine"));
    // The new book's exact name is left open: whichever of the two is not the old Chapter 1.cbz
    // must be the one reported as saved.
    const QString added = shelved.front() == "Chapter 1.cbz" ? shelved.back() : shelved.front();
    QVERIFY(message_texts(gui).contains("INFO: Saved: " + QDir(shelf).filePath(added)));

    // Two chapters joined into one book beside them.
    const QString two = copy_sample_comic(series, "Chapter 2");
    gui.defaultOutputFolderBox->setCheckState(Qt::Unchecked);
    gui.fileFusionBox->setChecked(true);
    gui.handleMessage(one);
    gui.handleMessage(two);
    convert(gui);
    const QStringList messages = message_texts(gui);
    QVERIFY(messages.contains("INFO: Attempting file fusion"));
    // The Chapter 1.cbz from the first run lies one folder deeper and is not counted, so the
    // single file here is the joined book.
    QCOMPARE(files_in(series, "*.cbz").size(), 1);
    // 14 is twice the 7 entries demanded of a book made from one sample, so both chapters have to
    // be inside.
    QVERIFY(zip_entries(QDir(series).filePath(files_in(series, "*.cbz").front()).toStdString())
                .size() >= 14);
    QVERIFY(messages.last().startsWith(QString::fromUtf8("INFO: Your book is ready")));
    QVERIFY(!work_folders_left());
  }

  // Goes through the refusals in turn in one window, so each step starts from the list the step
  // before it left.
  void refusedRuns() {
    qputenv("PATH", "/nonexistent");
    QTemporaryDir folder;
    const QString sample = copy_sample_comic(folder.path(), "Sample");
    Window w(*application);
    TAVGUI& gui = *w.gui;
    QVERIFY(!gui.kindleGen);
    // Nothing added: the welcome messages go, and the run does not start.
    gui.convertButton->click();
    QCOMPARE(message_texts(gui),
             QStringList{"ERROR: No files selected! Please choose files to convert."});
    // Messages only.
    gui.addMessage("a hint", "info");
    gui.convertButton->click();
    QCOMPARE(message_texts(gui).last(),
             QString("ERROR: No files selected! Please choose files to convert."));
    // With the flag off and the list emptied, the hint is the only row and is not cleared as old.
    // The click then has to give the other message, for a list that holds rows but no source.
    gui.needClean = false;
    gui.clearJobs();
    gui.addMessage("a hint", "info");
    gui.convertButton->click();
    QCOMPARE(message_texts(gui).last(), QString("ERROR: Drop in a book or choose a file first."));
    // A custom screen without its size.
    select_by_text(gui.deviceBox, "Other");
    gui.handleMessage(sample);
    gui.convertButton->click();
    // The whole list is compared, so the errors from the earlier steps must be gone by now.
    QCOMPARE(message_texts(gui), QStringList{"ERROR: Target resolution is not set!"});
    // Two sources with one custom title.
    select_by_text(gui.deviceBox, "Kobo Sage");
    const QString second = copy_sample_comic(folder.path(), "Second");
    gui.handleMessage(sample);
    gui.handleMessage(second);
    gui.titleEdit->setText("One Title");
    // Unlike the refusals above, this one comes from a run that has started, so the test uses
    // convert and then looks for the failure message.
    convert(gui);
    QVERIFY(message_texts(gui).contains(
        "ERROR: Process Failed. Custom title can't be set when processing more than 1 "
        "source.\nDid you forget to check fusion?"));
    QVERIFY(!message_texts(gui).last().contains("ready"));
    QVERIFY(files_in(folder.path(), "*.epub").isEmpty());
  }

  void safetyScanReportsInTheList() {
    QTemporaryDir folder;
    const QString sample = copy_sample_comic(folder.path(), "Sample");
    // An empty folder is scanned along with the good source, and the scan must still reach its
    // closing message.
    QDir().mkpath(folder.filePath("Empty"));
    Window w(*application);
    TAVGUI& gui = *w.gui;
    gui.preflightButton->click();
    QCOMPARE(message_texts(gui).last(),
             QString("CHECK: Add one or more source files before running the safety scan."));
    gui.handleMessage(sample);
    gui.handleMessage(folder.filePath("Empty"));
    gui.preflightButton->click();
    // These checks follow the click directly, so the scan has to run in the background while the
    // button shows its busy state.
    QCOMPARE(gui.preflightButton->text(), QString::fromUtf8("Scanning…"));
    QVERIFY(!gui.preflightButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(gui.preflightButton->isEnabled(), 120000);
    QCOMPARE(gui.preflightButton->text(), QString("Check pages now"));
    const QStringList messages = message_texts(gui);
    QVERIFY(messages.contains("INFO: Blank-page safety scan started."));
    QVERIFY(std::any_of(messages.begin(), messages.end(),
                        [](const QString& m) { return m.contains("Sample:"); }));
    QVERIFY(messages.last().contains("Scan "));
  }

  void kindleFoldersAreNotOutputFolders() {
    // Declared before the Window so that it outlives it: the dialog replacements below capture
    // this folder by reference.
    QTemporaryDir kindle;
    QDir().mkpath(kindle.filePath("system/thumbnails"));
    QDir().mkpath(kindle.filePath("documents/manga"));
    Window w(*application);
    TAVGUI& gui = *w.gui;
    gui.defaultOutputFolder = "/previous";
    // Replaces the folder dialog, so no real one opens. The folder returned lies two levels below
    // the one that holds system/thumbnails, and choosing it must leave the previous setting
    // untouched.
    gui.askFolder = [&](const QString&, const QString&) {
      return kindle.filePath("documents/manga");
    };
    gui.selectDefaultOutputFolder();
    QCOMPARE(gui.defaultOutputFolder, QString("/previous"));
    QCOMPARE(message_texts(gui).last(), QString("ERROR: Cannot select Kindle as output directory"));
    // This folder lies on the same device but is accepted, so having a Kindle's folders nearby is
    // not enough for a refusal.
    gui.askFolder = [&](const QString&, const QString&) { return kindle.filePath("system"); };
    gui.selectDefaultOutputFolder();
    QCOMPARE(gui.defaultOutputFolder, kindle.filePath("system"));
    // The file and folder dialogs add what they return, in their order.
    gui.askFiles = [&](const QString&, const QString&, const QString&) {
      return QStringList{kindle.filePath("a.cbz"), kindle.filePath("b.pdf")};
    };
    gui.selectFile();
    gui.askFolders = [&](const QString&, const QString&) {
      return QStringList{kindle.filePath("system"), kindle.filePath("documents")};
    };
    gui.selectDir();
    QCOMPARE(gui.sourcePaths(),
             (QStringList{kindle.filePath("a.cbz"), kindle.filePath("b.pdf"),
                          kindle.filePath("system"), kindle.filePath("documents")}));
    // All four paths picked in the last two dialogs lie directly in the temporary folder, so their
    // common parent is what must be remembered.
    QCOMPARE(gui.lastPath, kindle.path());
  }

 private:
  // Read once when the test object is created, before init or any test can change the variable.
  QByteArray original_path_ = qgetenv("PATH");
};

int main(int argc, char** argv) { return run_gui_tests<ConversionTest>(argc, argv, application); }

#include "conversion_test.moc"
