// The metadata editor driven as a person drives it: opened from the job list, fields typed, Save
// pressed; the archives and folders are then read from outside.
#include <sys/resource.h>
#include <unistd.h>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "core/subprocess.hpp"
#include "gui/metadata_editor.hpp"
#include "gui_test_support.hpp"
#include "sources/metadata.hpp"
#include "support/archive_fixtures.hpp"
#include "support/book_reading.hpp"
#include "support/temp_dir.hpp"

using namespace pagelark;
using namespace pagelark::gui;
using namespace pagelark::gui::testing;
using namespace pagelark::testing;
namespace fs = std::filesystem;

namespace {

// Null until main hands it to run_gui_tests; tests that build a Window dereference it, so it has
// to be set before the first of them runs.
QApplicationMessaging* application = nullptr;

// The first page carries a NUL and a 0xFF byte, so it shows whether saving treats pages as binary.
// The explicit length of 13 (11 characters plus those two bytes) is needed because a string built
// from the bare literal would end at the NUL.
const std::vector<Member> PAGES{{"001.jpg", std::string("first page \x00\xff", 13)},
                                {"002.jpg", "second page"},
                                {"sub/003.png", "third page"}};

// A file that cannot be opened gives the same empty array as a zero-length file.
QByteArray bytes_of(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// With an empty series the archive holds only the pages and no ComicInfo.xml. The series is pasted
// into the XML as is, so it must already be escaped.
QString make_cbz(const QString& folder, const QString& name, const std::string& series = {}) {
  const QString path = QDir(folder).filePath(name);
  std::vector<Member> members = PAGES;
  if (!series.empty()) {
    members.push_back({"ComicInfo.xml", "<?xml version=\"1.0\"?><ComicInfo><Series>" + series +
                                            "</Series></ComicInfo>"});
  }
  write_zip(path.toStdString(), members, true);
  return path;
}

// A failing QCOMPARE returns from this helper only: the test is marked as failed, but the caller
// carries on with its next line.
void expect_pages_intact(const QString& cbz) {
  for (const Member& page : PAGES) {
    QCOMPARE(zip_read(cbz.toStdString(), page.name), page.content);
  }
}

// Searches from the bottom because message rows share the list with the jobs and may follow the
// new one. The path itself is not compared: the last row not flagged as a message is taken to be
// the added source, and nullptr means there are only messages.
QListWidgetItem* source_row(TAVGUI& gui, const QString& path) {
  gui.addSource(path);
  for (int row = gui.jobList->count() - 1; row >= 0; --row) {
    QListWidgetItem* item = gui.jobList->item(row);
    if (!item->data(MESSAGE_ROLE).toBool()) return item;
  }
  return nullptr;
}

// Parses the file afresh from disk, so the result shows what was saved and not what an editor
// still holds in memory.
ComicInfoData read_back(const QString& path) { return MetadataParser(path.toStdString()).data; }

}  // namespace

// QtTest runs each private slot as a test, with init before each one. Some tests go through a
// Window and replace its showModal hook, others drive a TAVGUI_MetaEditor directly; both set
// fields, click okButton and then check the files on disk.
class MetadataEditorTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    reset_settings();
    qputenv("PATH", original_path_);
  }

  void singleArchiveEditedFromTheJobList() {
    if (!find_program("7z")) QSKIP("7z (p7zip-full) is not installed");
    QTemporaryDir folder;
    const QString cbz = make_cbz(folder.path(), "Old Name.cbz");
    Window w(*application);
    TAVGUI& gui = *w.gui;
    QStringList errors;
    gui.editor->showError = [&](const QString& text) { errors << text; };
    bool shown = false;
    // Runs in place of showing the dialog, so the typing and saving are over when the double click
    // below returns. A failed check in here leaves only the lambda, and a hook that is not called
    // would check nothing, hence the shown flag.
    gui.showModal = [&](QDialog*) {
      shown = true;
      TAVGUI_MetaEditor& e = *gui.editor;
      QCOMPARE(e.statusLabel->text(), QString("Separate authors with a comma."));
      QVERIFY(e.bulkVolumeCheck->isHidden());
      // An archive without ComicInfo.xml offers its own name for series and title.
      QCOMPARE(e.seriesLine->text(), QString("Old Name"));
      QCOMPARE(e.titleLine->text(), QString("Old Name"));
      // The outer spaces are expected to be trimmed, while the ampersand and angle brackets must
      // survive being escaped into XML and read back.
      e.seriesLine->setText("  Tom & Jerry <Deluxe> ");
      e.volumeLine->setText("3");
      e.titleLine->setText("The Chase");
      // The text is split at commas, pieces are trimmed and the empty one is dropped, which gives
      // the three writers A, B and C.
      e.writerLine->setText("A, B,,C");
      e.okButton->click();
    };
    emit gui.jobList->itemDoubleClicked(source_row(gui, cbz));
    QVERIFY(shown);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));

    const std::string xml = zip_read(cbz.toStdString(), "ComicInfo.xml");
    QVERIFY2(xml.find("<Volume>3</Volume>") != std::string::npos, xml.c_str());
    QVERIFY2(xml.find("<Title>The Chase</Title>") != std::string::npos, xml.c_str());
    expect_pages_intact(cbz);
    // Three pages plus one ComicInfo.xml make four entries; a duplicate or lost entry would change
    // the count.
    QCOMPARE(zip_entries(cbz.toStdString()).size(), PAGES.size() + 1);
    const ComicInfoData data = read_back(cbz);
    QCOMPARE(data.Series, std::string("Tom & Jerry <Deluxe>"));
    QCOMPARE(data.Writers, (std::vector<std::string>{"A", "B", "C"}));
    // Hidden files are counted too, so a temporary file left beside the archive fails the test.
    QVERIFY(QDir(folder.path()).entryList(QDir::Hidden | QDir::Files).size() == 1);

    // Reopened: the text reads back unchanged; a fractional volume is refused in place.
    gui.showModal = [&](QDialog*) {
      TAVGUI_MetaEditor& e = *gui.editor;
      QCOMPARE(e.seriesLine->text(), QString("Tom & Jerry <Deluxe>"));
      QCOMPARE(e.writerLine->text(), QString("A, B, C"));
      e.volumeLine->setText("1.5");
      e.okButton->click();
      QCOMPARE(e.statusLabel->text(), QString("Volume field must be a number."));
    };
    gui.selectFileMetaEditor(cbz);
    // The refused 1.5 did not reach the archive, which still holds the 3 from the first save.
    QCOMPARE(read_back(cbz).Volume, std::string("3"));
  }

  void bulkVolumeNumbering() {
    if (!find_program("7z")) QSKIP("7z (p7zip-full) is not installed");
    // One input for the volume field with its outcome: either the refusal text, or the volumes
    // expected in the order of the sorted file names.
    struct Case {
      QString input;
      QString status;  // empty: saved
      std::vector<std::string> volumes;
    };
    // A single number counts upwards from itself, so 5 gives 5, 6, 7. A list is used in the order
    // typed and may hold 0, and a range must cover exactly as many numbers as there are files. A
    // lone leading dash counts as a broken range, and an input with both a comma and a dash is
    // reported as a bad list.
    const std::vector<Case> cases{
        {"5", "", {"5", "6", "7"}},
        {"1, 3, 0", "", {"1", "3", "0"}},
        {"2-4", "", {"2", "3", "4"}},
        {"1-10", "Volume count (10) != file count (3)", {}},
        {"3-1", "Invalid range: start > end", {}},
        {"-2", "Invalid range format (use start-end)", {}},
        {"1-2,3", "Invalid list format", {}},
        {",", "No valid volume numbers parsed", {}},
        {"x", "Invalid number", {}},
    };
    for (const Case& c : cases) {
      // Fresh archives for each case, so a volume saved by one case cannot satisfy the next.
      QTemporaryDir folder;
      // Given out of order: numbers follow the sorted names.
      const QStringList cbzs{make_cbz(folder.path(), "c.cbz", "Same"),
                             make_cbz(folder.path(), "a.cbz", "Same"),
                             make_cbz(folder.path(), "b.cbz", "Same")};
      TAVGUI_MetaEditor editor;
      QStringList errors;
      editor.showError = [&](const QString& text) { errors << text; };
      editor.loadData(cbzs);
      QCOMPARE(editor.statusLabel->text(), QString("Editing 3 files."));
      QCOMPARE(editor.seriesLine->text(), QString("Same"));
      QVERIFY(!editor.titleLine->isEnabled());
      editor.bulkVolumeCheck->setChecked(true);
      editor.volumeLine->setText(c.input);
      editor.okButton->click();
      QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
      // A refused input stays in the field for correction, and the archive still has no volume.
      if (!c.status.isEmpty()) {
        QCOMPARE(editor.statusLabel->text(), c.status);
        QCOMPARE(editor.volumeLine->text(), c.input);
        QCOMPARE(read_back(cbzs[0]).Volume, std::string());
        continue;
      }
      QCOMPARE(editor.statusLabel->text(), QString("Successfully updated 3 files."));
      // The archives were made in the order c, a, b, so indices 1, 2, 0 give a, b, c. For the
      // input 2-4 that means a gets 2, b gets 3 and c gets 4.
      const QStringList sorted{cbzs[1], cbzs[2], cbzs[0]};
      for (int i = 0; i < 3; ++i) {
        QCOMPARE(read_back(sorted[i]).Volume, c.volumes[static_cast<std::size_t>(i)]);
        QCOMPARE(read_back(sorted[i]).Series, std::string("Same"));
        expect_pages_intact(sorted[i]);
      }
    }
  }

  // Texts holding escape-like sequences ("&amp;" shown as such, "<3") read back the same after
  // a save that did not touch them, in single and in bulk mode.
  void untouchedTextsSurviveSaving() {
    QTemporaryDir folder;
    QStringList xmls;
    // Both files must be called ComicInfo.xml, so each needs a folder of its own.
    for (const char* name : {"one", "two"}) {
      QDir(folder.path()).mkpath(name);
      xmls << QDir(folder.path()).filePath(QString(name) + "/ComicInfo.xml");
      // Reading undoes two levels of escaping: "&amp;amp;amp;" becomes "&amp;amp;" in the XML
      // parser and "&amp;" in the parsed data, just as "&amp;lt;3" ends as "<3". The stream is a
      // temporary, so the file is flushed and closed at the end of this statement, before anything
      // reads it.
      std::ofstream(xmls.back().toStdString())
          << "<?xml version=\"1.0\"?><ComicInfo><Series>Fish &amp;amp;amp; Chips</Series>"
             "<Title>&amp;lt;3 "
          << name
          << "</Title><Summary>Tom &amp;amp;amp; Jerry &amp;lt;b&amp;gt;</Summary>"
             "<Writer>A &amp;amp;amp; B, C</Writer></ComicInfo>";
    }
    const ComicInfoData before = read_back(xmls[0]);
    QCOMPARE(before.Series, std::string("Fish &amp; Chips"));
    QCOMPARE(before.Summary, std::string("Tom &amp; Jerry <b>"));

    TAVGUI_MetaEditor single;
    single.loadData({xmls[0]});
    single.okButton->click();
    // Compares the whole record, so a field that gains or loses a level of escaping on saving
    // fails here.
    QCOMPARE(read_back(xmls[0]), before);

    TAVGUI_MetaEditor bulk;
    QStringList errors;
    bulk.showError = [&](const QString& text) { errors << text; };
    bulk.loadData(xmls);
    bulk.inkerLine->setText("Ink & Co");
    bulk.okButton->click();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    for (const QString& xml : xmls) {
      const ComicInfoData after = read_back(xml);
      QCOMPARE(after.Inkers, std::vector<std::string>{"Ink & Co"});
      QCOMPARE(after.Series, before.Series);
      QCOMPARE(after.Summary, before.Summary);
      QCOMPARE(after.Writers, before.Writers);
      // The titles differ between the two files, so only their common start is checked; the bulk
      // save must not have replaced them.
      QVERIFY(after.Title.starts_with("<3 "));
    }
  }

  void bulkKeepsDifferingValuesUnlessTyped() {
    if (!find_program("7z")) QSKIP("7z (p7zip-full) is not installed");
    QTemporaryDir folder;
    const QStringList cbzs{make_cbz(folder.path(), "a.cbz", "One"),
                           make_cbz(folder.path(), "b.cbz", "Two")};
    TAVGUI_MetaEditor editor;
    editor.loadData(cbzs);
    QCOMPARE(editor.seriesLine->text(), QString());
    QCOMPARE(editor.seriesLine->placeholderText(), QString("(multiple values)"));
    QVERIFY(editor.seriesLine->toolTip().contains("a.cbz"));
    // The blank series field stands for differing values, so saving it untouched is no change and
    // must not erase the two series.
    editor.okButton->click();
    QCOMPARE(editor.statusLabel->text(), QString("No changes to apply."));
    editor.inkerLine->setText("Ink");
    editor.okButton->click();
    QCOMPARE(read_back(cbzs[0]).Series, std::string("One"));
    QCOMPARE(read_back(cbzs[1]).Series, std::string("Two"));
    QCOMPARE(read_back(cbzs[1]).Inkers, std::vector<std::string>{"Ink"});
    // A single file afterwards carries no leftover tooltips.
    editor.loadData({cbzs[0]});
    QCOMPARE(editor.seriesLine->toolTip(), QString());
    QCOMPARE(editor.seriesLine->placeholderText(), QString());
  }

  void folderSourceGetsComicInfoBesideItsPages() {
    QTemporaryDir folder;
    const QString pages = copy_sample_comic(folder.path(), "Volume Nine");
    const QStringList before = QDir(pages).entryList(QDir::Files);
    Window w(*application);
    TAVGUI& gui = *w.gui;
    gui.showModal = [&](QDialog*) {
      TAVGUI_MetaEditor& e = *gui.editor;
      QCOMPARE(e.seriesLine->text(), QString("Volume Nine"));
      QCOMPARE(e.volumeLine->text(), QString());
      e.numberLine->setText("9");
      e.okButton->click();
    };
    emit gui.jobList->itemDoubleClicked(source_row(gui, pages));
    const QString xml = QString::fromUtf8(bytes_of(QDir(pages).filePath("ComicInfo.xml")));
    QVERIFY2(xml.contains("<Series>Volume Nine</Series>"), qPrintable(xml));
    QVERIFY2(xml.contains("<Number>9</Number>"), qPrintable(xml));
    // "Volume>" matches an opening or closing Volume tag but not the series text, where a space
    // follows the word. The volume field was left empty and must not produce an element.
    QVERIFY2(!xml.contains("Volume>"), qPrintable(xml));
    // The listing is sorted by name without regard to case, so appending the new file at the end
    // relies on the sample pages sorting before it.
    QCOMPARE(QDir(pages).entryList(QDir::Files), QStringList(before) << "ComicInfo.xml");
  }

  // The button opens a file picker, a folder picker with Shift held, and refuses without 7-Zip.
  void theEditorButtonPicksWhatToEdit() {
    QTemporaryDir folder;
    const QString cbz = make_cbz(folder.path(), "a.cbz", "Picked");
    const QString pages = copy_sample_comic(folder.path(), "Volume Two");
    Window w(*application);
    TAVGUI& gui = *w.gui;
    QStringList loaded;
    gui.showModal = [&](QDialog*) {
      // Splitting even an empty text gives one element, so an empty list later on means that the
      // editor did not open.
      loaded = gui.editor->seriesLine->text().split('\n');
      gui.editor->cancelButton->click();
    };
    QString filter;
    // Set by hand so that the test, not the machine it runs on, decides which way the button goes.
    gui.sevenzip = true;
    gui.askFiles = [&](const QString&, const QString&, const QString& wanted) {
      filter = wanted;
      return QStringList{cbz};
    };
    QTest::mouseClick(gui.editorButton, Qt::LeftButton);
    QCOMPARE(filter, QString("Comic (*.cbz *.cbr *.cb7)"));
    QCOMPARE(loaded, QStringList{"Picked"});
    QCOMPARE(gui.lastPath, folder.path());

    // With Shift: page folders, each edited through its ComicInfo.xml.
    gui.askFolders = [&](const QString& title, const QString&) {
      // On failure QCOMPARE expands to a plain return, which does not compile in a lambda
      // returning a QStringList; the inner lambda returns void and so can hold it.
      [&] { QCOMPARE(title, QString("Select volume directories")); }();
      return QStringList{pages};
    };
    loaded.clear();
    QTest::mouseClick(gui.editorButton, Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(loaded, QStringList{"Volume Two"});

    // Without 7-Zip: an error dialog and a pointer to 7-Zip; nothing opens.
    gui.sevenzip = false;
    loaded.clear();
    QTest::mouseClick(gui.editorButton, Qt::LeftButton);
    QVERIFY(loaded.isEmpty());
    auto* box = w.window->findChild<QMessageBox*>("errorDialog");
    QVERIFY(box != nullptr);
    QCOMPARE(box->text(), QString("Editor is disabled due to a lack of 7z."));
    QVERIFY2(message_texts(gui).last().startsWith("CHECK: Install 7-Zip from the official site"),
             qPrintable(message_texts(gui).join("\n")));
  }

  void rarSourcesAreReadOnly() {
    const fs::path corpus = corpus_dir();
    if (corpus.empty()) QSKIP("the shared corpus is not beside this checkout");
    QTemporaryDir folder;
    const QString rar = folder.filePath("book.cbr");
    QVERIFY(QFile::copy(
        QString::fromStdString((corpus / "archives/format-variants_komga/rar5.rar").string()),
        rar));
    const QByteArray before = bytes_of(rar);
    TAVGUI_MetaEditor editor;
    editor.loadData({rar});
    QCOMPARE(editor.statusLabel->text(), QString("CBR files in selection are read-only."));
    QVERIFY(!editor.okButton->isEnabled());
    QVERIFY(!editor.editorWidget->isEnabled());
    QVERIFY(editor.cancelButton->isEnabled());
    // In a bulk selection too; nothing is written.
    const QString cbz = make_cbz(folder.path(), "a.cbz");
    // One RAR file makes the whole selection unsavable, though the CBZ beside it could be edited
    // on its own.
    editor.loadData({cbz, rar});
    QVERIFY(!editor.okButton->isEnabled());
    QCOMPARE(bytes_of(rar), before);
  }

  // A failing write leaves the archive byte for byte, whether the folder refuses new files or
  // the archive tool dies half-way through the archive it is writing.
  void failedWritesKeepTheOriginal() {
    if (!find_program("7z")) QSKIP("7z (p7zip-full) is not installed");
    QTemporaryDir folder;
    const QString tools = QDir(folder.path()).filePath("tools");
    QDir().mkpath(tools);
    {
      std::ofstream script((tools + "/7z").toStdString());
      // Adding: damages the archive it was given, then fails. Anything else: fails.
      script << "#!/bin/sh\n[ \"$1\" = a ] && for f in \"$@\"; do\n"
                "  case \"$f\" in *.part | *.cbz) printf broken > \"$f\";; esac\ndone\nexit 2\n";
    }
    fs::permissions((tools + "/7z").toStdString(), fs::perms::owner_all);
    const QString books = QDir(folder.path()).filePath("books");
    QDir().mkpath(books);
    const QString cbz = make_cbz(books, "book.cbz", "Kept");
    const QByteArray before = bytes_of(cbz);

    enum class Fault { ToolFails, ReadOnlyFolder, DiskFull };
    struct Case {
      const char* name;
      Fault fault;
    };
    for (const Case c :
         {Case{"archive tool fails", Fault::ToolFails},
          Case{"read-only folder", Fault::ReadOnlyFolder}, Case{"disk full", Fault::DiskFull}}) {
      if (c.fault == Fault::ReadOnlyFolder && geteuid() == 0) continue;  // root writes anywhere
      ScopedPath path(c.fault != Fault::ToolFails
                          ? std::string(original_path_.constData())
                          : tools.toStdString() + ":" + original_path_.constData());
      if (c.fault == Fault::ReadOnlyFolder) {
        // Without the write bit the folder can still be listed and the book opened, but no file
        // can be created, renamed or removed in it.
        QFile::setPermissions(books, QFile::ReadOwner | QFile::ExeOwner);
      }
      TAVGUI_MetaEditor editor;
      QStringList errors;
      editor.showError = [&](const QString& text) { errors << text; };
      editor.loadData({cbz});
      editor.seriesLine->setText("Changed");
      // A full disk, for root too: no file of this process or its children may grow past
      // 64 bytes while saving.
      rlimit file_size{};
      getrlimit(RLIMIT_FSIZE, &file_size);
      // By default SIGXFSZ kills the process that exceeds the limit. While it is ignored the write
      // fails with an error instead, and child processes inherit both the ignored signal and the
      // limit. It is set before the limit is lowered, so there is no moment when a write could end
      // the test program.
      const auto saved_signal = std::signal(SIGXFSZ, SIG_IGN);
      if (c.fault == Fault::DiskFull) {
        // Only the soft limit is lowered, because a process without privileges could not raise a
        // lowered hard limit again.
        rlimit tiny = file_size;
        tiny.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &tiny);
      }
      editor.okButton->click();
      // The limit, signal and permissions are restored before the checks: a failing QVERIFY2
      // returns at once and would otherwise leave them in force for later tests and for the
      // removal of the temporary folder.
      setrlimit(RLIMIT_FSIZE, &file_size);
      std::signal(SIGXFSZ, saved_signal);
      QFile::setPermissions(books, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      QVERIFY2(errors.size() == 1 && errors[0].startsWith("Failed to save metadata!"), c.name);
      QVERIFY2(bytes_of(cbz) == before, c.name);
      // Hidden files are included, so a half-written temporary archive left in the folder fails
      // the case.
      QVERIFY2(QDir(books).entryList(QDir::Files | QDir::Hidden) == QStringList{"book.cbz"},
               c.name);
    }
  }

 private:
  // Read once when the test object is built, before a test changes PATH, so init can put back the
  // value the program started with.
  QByteArray original_path_ = qgetenv("PATH");
};

int main(int argc, char** argv) {
  return run_gui_tests<MetadataEditorTest>(argc, argv, application);
}

#include "metadata_editor_test.moc"
