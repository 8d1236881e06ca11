// Runs, sources, the safety scan, help and KindleGen: the controller's handlers of the buttons
// and of the worker's signals.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QMessageBox>
#include <QTextBrowser>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/errors.hpp"
#include "core/version.hpp"
#include "gui/branding.hpp"
#include "gui/main_window.hpp"
#include "gui/metadata_editor.hpp"
#include "gui/preflight_thread.hpp"
#include "gui/tavgui.hpp"
#include "gui/worker.hpp"
#include "writers/kindlegen.hpp"

namespace pagelark::gui {

namespace {

// Turns button presses into changes of shared state and hands the long work to two threads, the
// conversion worker and the page scanner. convertStart checks the sources, output folder and
// tools, then raises conversionAlive and starts the worker; the same button lowers that flag to
// ask for a stop. modeConvert switches the widgets between idle and running, and
// showPreflightResults turns finished scan reports into messages. Pickers go through replaceable
// function members that installDialogs must fill before a handler uses them. An empty answer from
// a picker means the user cancelled.
QString escaped(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace

// Fills the function members through which the other handlers open pickers and modal windows. The
// lambdas capture this, so they must not outlive the controller.
void TAVGUI::installDialogs() {
  askFiles = [this](const QString& title, const QString& start, const QString& filter) {
    return QFileDialog::getOpenFileNames(&window_, title, start, filter);
  };
  askFolders = [this](const QString& title, const QString& start) {
    // Qt's own dialog, so that several folders can be chosen at once.
    QFileDialog dialog(&window_, title, start);
    // Has to come before the view lookup below: a native dialog has no Qt list or tree view to
    // find, so folders could then be picked only one at a time.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // The dialog can show its entries as a list or as a detailed tree, so both kinds of view get
    // extended selection, whichever the user switches to.
    for (auto* view : dialog.findChildren<QListView*>()) {
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    for (auto* view : dialog.findChildren<QTreeView*>()) {
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
  };
  askFolder = [this](const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(&window_, title, start);
  };
  showModal = [](QDialog* dialog) { dialog->exec(); };
}

// ---- metadata editor ----

void TAVGUI::selectFileMetaEditor(const QString& sname) {
  // Three ways lead to the paths: a name given by the caller, a folder choice with Shift held, or
  // a file choice, which needs 7z. The modifier test is an equality, so Shift together with Ctrl
  // does not count as the folder choice.
  QStringList paths;
  if (!sname.isEmpty()) {
    paths << sname;
  } else if (QApplication::keyboardModifiers() == Qt::ShiftModifier) {
    const QStringList folders = askFolders(QStringLiteral("Select volume directories"), lastPath);
    if (folders.isEmpty()) return;
    // Each folder stands for the ComicInfo.xml inside it: /comics/Vol1 becomes
    // /comics/Vol1/ComicInfo.xml. Only the path is built here; whether the file exists is not
    // checked.
    for (const QString& folder : folders) paths << QDir(folder).filePath("ComicInfo.xml");
    lastPath = QFileInfo(folders.front()).absolutePath();
  } else if (sevenzip) {
    paths = askFiles(QStringLiteral("Select file(s)"), lastPath,
                     QStringLiteral("Comic (*.cbz *.cbr *.cb7)"));
    if (paths.isEmpty()) return;
    lastPath = QFileInfo(paths.front()).absolutePath();
  } else {
    showDialog(QStringLiteral("Editor is disabled due to a lack of 7z."), QStringLiteral("error"));
    addMessage(QStringLiteral("<a href=\"%1\">Install 7-Zip from the official site</a> to edit "
                              "details inside CBR, RAR, CB7, and 7Z files.")
                   .arg(SEVEN_ZIP_URL),
               QStringLiteral("warning"));
    return;
  }
  try {
    editor->loadData(paths);
  } catch (const std::exception& error) {
    // Only a Failure carries a trace. For other standard exceptions the cast gives null and the
    // traceback part stays blank. After a failed load the editor is not opened.
    const auto* failure = dynamic_cast<const Failure*>(&error);
    editor->showError(QStringLiteral("Failed to parse metadata!\n\n") +
                      QString::fromStdString(error.what()) + QStringLiteral("\n\nTraceback:\n") +
                      (failure != nullptr ? QString::fromStdString(failure->trace()) : QString()));
    return;
  }
  showModal(editor->ui);
}

void TAVGUI::editSourceMetadata(QListWidgetItem* item) {
  // Rows flagged with MESSAGE_ROLE are notices rather than sources, so there is nothing to edit
  // behind them.
  if (item == nullptr || item->data(MESSAGE_ROLE).toBool()) return;
  // The path stored on the row wins; the visible text is the fallback when no path was stored. A
  // folder is edited through its ComicInfo.xml, an archive directly.
  const QVariant stored = item->data(SOURCE_ROLE);
  const QString path = stored.isValid() ? stored.toString() : item->text();
  selectFileMetaEditor(QFileInfo(path).isDir() ? QDir(path).filePath("ComicInfo.xml") : path);
}

// ---- runs ----

void TAVGUI::convertStart() {
  // While a run is alive this button means stop. It is disabled so that the request is made once,
  // and modeConvert enables it again. Here and in modeConvert, worker->sync() follows each change
  // of conversionAlive.
  if (conversionAlive) {
    convertButton->setEnabled(false);
    addMessage(QStringLiteral("The process will be interrupted. Please wait."),
               QStringLiteral("warning"));
    conversionAlive = false;
    worker->sync();
    return;
  }
  if (QApplication::keyboardModifiers() & Qt::ShiftModifier) {
    // Cancelling the picker, or choosing a folder on a Kindle, abandons the start before any job
    // or message is touched.
    const auto chosen = selectOutputFolder();
    if (!chosen) return;
    targetDirectory = *chosen;
  } else if (defaultOutputFolderBox->checkState() != Qt::Unchecked) {
    // A partly checked box passes through here too. Its real target depends on the sources, so it
    // replaces this value further down, once they are known.
    targetDirectory = defaultOutputFolder;
  } else {
    targetDirectory.clear();
  }
  if (!progress->isRunning()) progress->start();
  clearLeftovers();
  // From here on, each early return reports an error and sets needClean, the flag modeConvert also
  // sets when it returns the window to idle.
  if (jobList->count() == 0) {
    addMessage(QStringLiteral("No files selected! Please choose files to convert."),
               QStringLiteral("error"));
    needClean = true;
    return;
  }
  // A list with rows may still hold no source, since rows can be mere messages, so the count above
  // is not enough.
  const QStringList sources = sourcePaths();
  if (sources.isEmpty()) {
    addMessage(QStringLiteral("Drop in a book or choose a file first."), QStringLiteral("error"));
    needClean = true;
    return;
  }
  if (defaultOutputFolderBox->checkState() == Qt::PartiallyChecked) {
    // Beside the sources, in a folder named like the folder that holds them.
    const QDir parent = QFileInfo(sources.front()).absoluteDir();
    // Only the first source decides. For /comics/Saga/v1.cbz the parent is /comics/Saga and the
    // target /comics/Saga/Saga; for a source folder /comics/Saga it is /comics/comics.
    targetDirectory = parent.filePath(parent.dirName());
    // The result is ignored because mkdir also returns false when the folder already exists, as it
    // will on a second run.
    parent.mkdir(parent.dirName());
  }
  if (currentMode == 3 && (widthBox->value() == 0 || heightBox->value() == 0)) {
    // Clearing comes before the message, so that it cannot sweep the new message away with the
    // jobs.
    clearJobs();
    addMessage(QStringLiteral("Target resolution is not set!"), QStringLiteral("error"));
    needClean = true;
    return;
  }
  // The probe is repeated at the start of a MOBI run while KindleGen is still marked as absent, so
  // a copy installed since the last probe is noticed.
  if (currentFormatEntry().word.contains(QLatin1String("MOBI")) && !kindleGen) {
    detectKindleGen();
    // Without KindleGen the built-in writer makes the books; only KindleGen chosen by name
    // needs the program.
    if (!kindleGen && get_options().first.mobi_builder == "kindlegen") {
      clearJobs();
      display_kindlegen_missing();
      needClean = true;
      return;
    }
  }
  // Raised before the worker begins, so that a further click takes the stop branch above instead
  // of starting a second run.
  conversionAlive = true;
  worker->sync();
  worker->begin();
}

// A value of 1 or more returns the window to idle, anything lower puts it into the running state.
// The convert button stays enabled in both, since it serves as Stop during a run.
void TAVGUI::modeConvert(int enable) {
  for (QWidget* widget : std::initializer_list<QWidget*>{
           editorButton, labelSpreadsButton, deviceBox, defaultOutputFolderButton, clearButton,
           fileButton, directoryButton, preflightButton, formatBox, optionWidget, gammaWidget,
           customWidget}) {
    widget->setEnabled(enable >= 1);
  }
  convertButton->setEnabled(true);
  if (enable >= 1) {
    conversionAlive = false;
    worker->sync();
    needClean = true;
    convertButton->setText(QStringLiteral("Make my book"));
    convertButton->setIcon(QIcon());
    centralWidget->setAcceptDrops(true);
    mainPage->setAcceptDrops(true);
    dropCard->setAcceptDrops(true);
    jobList->viewport()->setAcceptDrops(true);
  } else {
    conversionAlive = true;
    worker->sync();
    convertButton->setText(QStringLiteral("Stop"));
    // No sources can be dropped into a running job list.
    centralWidget->setAcceptDrops(false);
    mainPage->setAcceptDrops(false);
    dropCard->setAcceptDrops(false);
    jobList->viewport()->setAcceptDrops(false);
  }
  // These two checks must follow the loop above, which enables the buttons without regard to a
  // scan or spread labelling that is still going on.
  if (preflightScanner != nullptr && preflightScanner->isRunning()) {
    preflightButton->setEnabled(false);
  }
  if (labellingSpreads()) labelSpreadsButton->setEnabled(false);
}

void TAVGUI::updateProgressbar(const QString& command) {
  if (command == QLatin1String("tick")) {
    progressBar->setValue(progressBar->value() + 1);
    return;
  }
  // A command made only of digits opens a new bar with that many steps, "tick" advances it by one,
  // and other text becomes the label. The empty string is excluded here because the loop would
  // otherwise accept it as a number.
  bool number = !command.isEmpty();
  for (const QChar c : command) number = number && c.isDigit();
  if (number) {
    toolWidget->hide();
    // The maximum is one less than the count because reset() puts the value just below the
    // minimum. With a minimum of 0, "12" gives a maximum of 11 and a value of -1, so the twelfth
    // tick lands on 11.
    progressBar->setMaximum(command.toInt() - 1);
    progressBar->reset();
    progressBar->show();
    return;
  }
  progressBar->setFormat(command);
}

void TAVGUI::hideProgressBar() {
  progressBar->hide();
  toolWidget->show();
}

void TAVGUI::showDialog(const QString& message, const QString& kind) {
  if (kind != QLatin1String("error")) return;
  // Not exec(): the window stays responsive and the run's other messages keep arriving.
  auto* box = new QMessageBox(QMessageBox::Critical, APP_SHORT_NAME + QStringLiteral(" - Error"),
                              message, QMessageBox::Ok, &window_);
  box->setObjectName("errorDialog");
  // The box outlives this function, so it deletes itself once closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void TAVGUI::forceShutdown() {
  QCloseEvent event;
  // saveSettings is called with the flag lowered, so it sees no active run. The former value is
  // put back before the application is told to exit.
  const bool running = conversionAlive;
  conversionAlive = false;
  saveSettings(&event);
  conversionAlive = running;
  QApplication::exit(0);
}

// ---- sources and output folders ----

void TAVGUI::selectFile() {
  clearLeftovers();
  const QString filter =
      tar || sevenzip
          ? QStringLiteral("Comic (*.cbz *.cbr *.cb7 *.zip *.rar *.7z *.epub *.pdf);;All (*.*)")
          : QStringLiteral("Books and comics (*.epub *.cbz *.zip *.pdf);;All (*.*)");
  // The picker is called once, with the old lastPath. The loop then moves lastPath along, so the
  // next picker opens in the folder of the last file chosen.
  for (const QString& file : askFiles(QStringLiteral("Select file"), lastPath, filter)) {
    lastPath = QFileInfo(file).absolutePath();
    addSource(file);
  }
}

void TAVGUI::selectDir() {
  clearLeftovers();
  for (const QString& folder : askFolders(QStringLiteral("Select input folder(s)"), lastPath)) {
    // cleanPath drops a trailing slash; with it, absolutePath() would give the folder itself
    // instead of its parent.
    lastPath = QFileInfo(QDir::cleanPath(folder)).absolutePath();
    addSource(folder);
  }
}

// Climbs from the given folder to the root, looking for a "documents" folder that has
// system/thumbnails beside it. For /media/K/documents/Manga the second step finds documents and
// tests /media/K/system/thumbnails. A documents folder without that neighbour does not end the
// search. A match also posts the error message, so callers need not report it.
bool TAVGUI::is_directory_on_kindle(const QString& path) {
  QDir folder(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  while (true) {
    if (folder.dirName() == QLatin1String("documents")) {
      QDir parent = folder;
      if (parent.cdUp() && QFileInfo(parent.filePath("system/thumbnails")).isDir()) {
        addMessage(QStringLiteral("Cannot select Kindle as output directory"),
                   QStringLiteral("error"));
        return true;
      }
    }
    if (!folder.cdUp()) return false;
  }
}

void TAVGUI::selectDefaultOutputFolder() {
  const QString folder =
      askFolder(QStringLiteral("Select default output folder"), defaultOutputFolder);
  if (folder.isEmpty() || is_directory_on_kindle(folder)) return;
  defaultOutputFolder = QDir::toNativeSeparators(folder);
}

// Cancelling clears targetDirectory, while a refused Kindle folder leaves it as it was. Both
// return nullopt, and convertStart then gives up the start.
std::optional<QString> TAVGUI::selectOutputFolder() {
  const QString folder = askFolder(QStringLiteral("Select output directory"), lastPath);
  if (folder.isEmpty()) {
    targetDirectory.clear();
    return std::nullopt;
  }
  if (is_directory_on_kindle(folder)) return std::nullopt;
  targetDirectory = QDir::toNativeSeparators(folder);
  return targetDirectory;
}

// ---- the safety scan ----

void TAVGUI::scanSelectedSources() {
  const QStringList paths = sourcePaths();
  if (paths.isEmpty()) {
    addMessage(QStringLiteral("Add one or more source files before running the safety scan."),
               QStringLiteral("warning"));
    return;
  }
  if (preflightScanner != nullptr && preflightScanner->isRunning()) return;
  preflightButton->setEnabled(false);
  preflightButton->setText(QString::fromUtf8("Scanning…"));
  addMessage(QStringLiteral("<b>Blank-page safety scan started.</b>"), QStringLiteral("info"));
  // The former scanner has finished by now, since a running one returned above. It is kept until
  // this point because showPreflightResults reads its reports through the pointer.
  if (preflightScanner != nullptr) preflightScanner->deleteLater();
  preflightScanner = new SourcePreflightThread(paths, currentDevice().label.toStdString(),
                                               currentFormatEntry().word.toStdString(), this);
  // Queued delivery runs the slot from this object's own event loop, so the widgets are not
  // touched from the scanning thread.
  connect(preflightScanner, &SourcePreflightThread::resultsReady, this,
          &TAVGUI::showPreflightResults, Qt::QueuedConnection);
  preflightScanner->start();
}

void TAVGUI::showPreflightResults() {
  // A conversion may have started during the scan; the button then stays disabled until
  // modeConvert enables it.
  preflightButton->setEnabled(!conversionAlive);
  preflightButton->setText(QStringLiteral("Check pages now"));
  std::size_t errors = 0;
  std::size_t warnings = 0;
  const auto kind_of = [](const std::string& severity) {
    if (severity == "error") return QStringLiteral("error");
    if (severity == "warning") return QStringLiteral("warning");
    return QStringLiteral("info");
  };
  for (const PreflightReport& report : preflightScanner->reports()) {
    const std::size_t report_errors = report.errors().size();
    const std::size_t report_warnings = report.warnings().size();
    errors += report_errors;
    warnings += report_warnings;
    const QString name = source_name(QString::fromStdString(report.source));
    addMessage(QStringLiteral("<b>") + escaped(name) + QStringLiteral("</b>: ") +
                   escaped(QString::fromStdString(report.summary())),
               report_errors > 0     ? QStringLiteral("error")
               : report_warnings > 0 ? QStringLiteral("warning")
                                     : QStringLiteral("info"));
    // At most eight issues are listed per source: a report with ten shows eight and then "…and 2
    // more issue(s)."
    const std::size_t shown = std::min<std::size_t>(report.issues.size(), 8);
    for (std::size_t i = 0; i < shown; ++i) {
      addMessage(escaped(QString::fromStdString(report.issues[i].display())),
                 kind_of(report.issues[i].severity));
    }
    if (report.issues.size() > 8) {
      addMessage(QStringLiteral("…and %1 more issue(s).").arg(report.issues.size() - 8),
                 QStringLiteral("warning"));
    }
  }
  // The closing verdict covers all sources together, and a single error outweighs any number of
  // warnings.
  if (errors > 0) {
    addMessage(
        QStringLiteral("<b>Scan blocked:</b> %1 issue(s) must be fixed before safe conversion.")
            .arg(errors),
        QStringLiteral("error"));
  } else if (warnings > 0) {
    addMessage(QStringLiteral("<b>Scan passed:</b> review %1 possible issue(s) before conversion.")
                   .arg(warnings),
               QStringLiteral("warning"));
  } else {
    addMessage(QStringLiteral("<b>Scan passed:</b> no likely blank-page causes found."),
               QStringLiteral("info"));
  }
}

// ---- help and KindleGen ----

void TAVGUI::openFriendlyHelp() {
  QDialog dialog(&window_);
  dialog.setObjectName("helpDialog");
  dialog.setWindowTitle(APP_SHORT_NAME + QString::fromUtf8(" — Help & FAQ"));
  dialog.resize(660, 640);
  auto* layout = new QVBoxLayout(&dialog);
  auto* page = new QTextBrowser(&dialog);
  page->setObjectName("helpBrowser");
  page->setOpenExternalLinks(true);
  // The seven links are filled in by one arg() call, which replaces the markers in a single pass,
  // so a percent sign inside an address cannot be taken for a marker. Their order must match %1 to
  // %7.
  page->setHtml(
      QStringLiteral(
          "<h2>Help without the tech talk</h2>"
          "<p>Drop in a book, pick your reader, choose what to make and click <b>Make my book</b>. "
          "The page safety check is already on.</p>"
          "<h3>What can I drop in?</h3>"
          "<p>EPUB, PDF, CBZ, ZIP or a folder of JPG/PNG page images. CBR, RAR, CB7 and 7Z work "
          "once <a href=\"%1\">7-Zip</a> is installed.</p>"
          "<h3>Which finished file should I choose?</h3><ul>"
          "<li><b>Kindle manga (MOBI)</b>: manga and comic pages you copy to a Kindle by USB.</li>"
          "<li><b>Send to Kindle (EPUB)</b>: books you send with Amazon's Send to Kindle "
          "service.</li>"
          "<li><b>EPUB book to older Kindle (MOBI)</b>: ordinary text EPUBs that must become "
          "MOBI.</li>"
          "<li><b>EPUB, CBZ or PDF</b>: every other reader and app.</li></ul>"
          "<h3>Why would pages appear blank?</h3>"
          "<p>Usually a damaged archive, a missing image, a nearly empty page image, file names "
          "that differ only in capitals, huge images, or a PNG and device combination a Kindle "
          "decodes badly. The Pagelark checks for these before converting and checks the finished "
          "EPUB again.</p>"
          "<h3>Why does MOBI ask for Kindle Previewer?</h3>"
          "<p>The MOBI maker comes with <a href=\"%2\">Amazon Kindle Previewer</a>. Install it, "
          "reopen the Pagelark and try again. EPUB, CBZ and PDF do not need it.</p>"
          "<h3>Where does the finished book go?</h3>"
          "<p>Beside the original file, unless <b>Save finished files in my chosen folder</b> is "
          "turned on.</p>"
          "<h3>Where can I find manga recommendations?</h3><ul>"
          "<li><a href=\"%3\">AniList</a>: find and track manga.</li>"
          "<li><a href=\"%4\">r/manga</a>: news and discussion.</li>"
          "<li><a href=\"%5\">r/kindle</a>: reader advice.</li>"
          "<li><a href=\"%6\">r/MangaCollectors</a>: shelves and editions.</li></ul>"
          "<h3>Who made this friendly edition?</h3>"
          "<p>The Pagelark team: <a href=\"%7\">say hello on LinkedIn</a>.</p>"
          "<p><i>Please convert only books you own or have permission to use.</i></p>")
          .arg(SEVEN_ZIP_URL, KINDLE_PREVIEWER_URL, ANILIST_URL, REDDIT_MANGA_URL,
               REDDIT_KINDLE_URL, REDDIT_COLLECTORS_URL, LINKEDIN_URL));
  layout->addWidget(page);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  // The Close button has the reject role, so its click arrives as rejected(); without this
  // connection it would not end the dialog.
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog.exec();
}

void TAVGUI::detectKindleGen() {
#ifndef Q_OS_WIN
  // Sets mode 0755 so that the program can be executed. The result is not checked, and the probe
  // below decides whether KindleGen is usable.
  QFile::setPermissions(QStringLiteral("/usr/local/bin/kindlegen"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                            QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                            QFileDevice::ReadOther | QFileDevice::ExeOther);
#endif
  const KindleGenProbe probe = probe_kindlegen();
  if (probe.status != KindleGenProbe::Status::Ready) {
    kindleGen = false;
    return;
  }
  kindleGen = true;
  const auto version = kindlegen_version(probe.output);
  // An outdated version only brings a warning and kindleGen stays true. When no version can be
  // read from the output, the comparison is skipped.
  if (version && compare_versions(*version, "2.9") < 0) {
    addMessage(QStringLiteral("Your <a href=\"%1\">KindleGen</a> is outdated! MOBI conversion "
                              "might fail.")
                   .arg(KINDLEGEN_URL),
               QStringLiteral("warning"));
  }
}

void TAVGUI::display_kindlegen_missing() {
  addMessage(QStringLiteral("Older Kindle/MOBI files need the free tools included with <a "
                            "href=\"%1\"><b>Amazon Kindle Previewer</b></a>. Install it and "
                            "reopen the Pagelark, or choose an EPUB option instead.")
                 .arg(KINDLE_PREVIEWER_URL),
             QStringLiteral("error"));
}

}  // namespace pagelark::gui
