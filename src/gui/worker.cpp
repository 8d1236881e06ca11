/*
 * Runs conversions on a background thread and reports their course to the window.
 * WorkerThread::begin copies options, sources and target on the caller's side, and run then works
 * through the sources, builds each book, sends MOBI output through mobiStage and stores the
 * results with moveInto. Reports leave as window signals, so Qt can deliver them on the window's
 * own thread. ProgressThread runs alongside and redraws the current step with moving dots, taking
 * its text from the worker under a mutex. Interruption is cooperative: the worker checks
 * conversionAlive() between steps, removes unfinished output and ends through clean().
 * SystemTrayIcon shows the closing notices while the window is in the background.
 */
#include "gui/worker.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "convert/driver.hpp"
#include "convert/work_folder.hpp"
#include "core/errors.hpp"
#include "core/trace.hpp"
#include "gui/branding.hpp"
#include "gui/main_window.hpp"
#include "gui/tavgui.hpp"
#include "image/cover.hpp"
#include "options/check_options.hpp"
#include "writers/kindle.hpp"

namespace pagelark::gui {

namespace fs = std::filesystem;

namespace {

// Reads the bytes as UTF-8, which is what QString::fromStdString expects.
QString q(const std::string& text) { return QString::fromStdString(text); }

// Takes the error_code form so that neither a missing file nor a failed removal throws in the
// middle of cleaning up.
void remove_if_present(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// MOBI and KFX fall through to the EPUB text. For MOBI this matches the work, since EPUB files are
// built first and mobiStage turns them into MOBI afterwards.
QString step_text(const QString& word) {
  if (word == QLatin1String("CBZ")) return QStringLiteral("Creating CBZ files");
  if (word == QLatin1String("PDF")) return QStringLiteral("Creating PDF files");
  return QStringLiteral("Creating EPUB files");
}

}  // namespace

// ---- WorkerThread ----

WorkerThread::WorkerThread(TAVGUI& gui, QMainWindowTAV& window)
    : QThread(&window), gui_(gui), window_(window) {}

// Copies the controller's plain flag into an atomic one that can be read across threads. It has to
// be called after every change of the flag, or the worker goes on with the old value.
void WorkerThread::sync() { alive_.store(gui_.conversionAlive); }

// Takes copies of everything run() needs before the thread starts, so later edits in the window do
// not reach a running conversion. A call during a run does nothing.
void WorkerThread::begin() {
  if (isRunning()) return;
  gui_.modeConvert(0);
  auto [record, word] = gui_.get_options();
  record_ = std::move(record);
  format_ = word;
  // The sources must be read before clearJobs() empties the list they come from.
  sources_ = gui_.sourcePaths();
  target_ = gui_.targetDirectory;
  gui_.clearJobs();
  start();
}

// The entry point for conversion code, which reaches this object through context.qtgui and speaks
// std::string. One channel carries a caption, a step count and the word "tick", as mobiStage
// shows.
void WorkerThread::progressBarTick(const std::string& text) {
  emit window_.progressBarTick(q(text));
}

// The std::string counterpart of message(), for code that does not use Qt. With replace set, the
// new text takes the place of the last line instead of adding one.
void WorkerThread::addMessage(const std::string& text, const std::string& kind, bool replace) {
  emit window_.addMessage(q(text), q(kind), replace);
}

void WorkerThread::message(const QString& text, const QString& kind, bool replace) {
  emit window_.addMessage(text, kind, replace);
}

void WorkerThread::tray(const QString& text, const QString& icon) {
  emit window_.addTrayMessage(text, icon);
}

// The common end of an interrupted run; callers return straight after it. The animated text is
// cleared and its thread told to stop before the closing message, so that the dots do not go on
// rewriting it. modeConvert(1) comes last and undoes the modeConvert(0) of begin(), here as a
// signal because this runs on the worker thread.
void WorkerThread::clean() {
  gui_.progress->setContent({});
  gui_.progress->stop();
  emit window_.hideProgressBar();
  message(QStringLiteral("<b>Conversion interrupted.</b>"), QStringLiteral("error"));
  tray(QStringLiteral("Conversion interrupted."), QStringLiteral("Critical"));
  emit window_.modeConvert(1);
}

// Returns where the file really is afterwards, so callers must go on with the result and not with
// their argument. Without a target, with the file already in it, or when the move fails, that is
// the old path and the book stays where it was built.
std::string WorkerThread::moveInto(const std::string& file) const {
  if (target_.isEmpty()) return file;
  const fs::path destination = fs::path(target_.toStdString());
  const fs::path from(file);
  if (from.parent_path() == destination) return file;
  // Never over a file already there: the first free name with a counter.
  const std::string stem = from.stem().string();
  const std::string extension = from.extension().string();
  // Tries the plain name, then numbered ones: Book.mobi, Book_1.mobi, Book_2.mobi and so on up to
  // _999.
  for (int counter = 0; counter < 1000; ++counter) {
    const fs::path to =
        destination / (counter == 0 ? from.filename().string()
                                    : stem + "_" + std::to_string(counter) + extension);
    // RENAME_NOREPLACE makes the check for an existing file and the move one atomic step. Testing
    // first and renaming after would leave a gap in which another program could create the name
    // and lose its file.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return to.string();
    }
    // A taken name leads to the next number and a different file system to the copy below; with
    // any other error no further name would help.
    if (errno == EEXIST) continue;
    if (errno != EXDEV) return file;
    // Another file system: copy (failing if the name was taken meanwhile), then remove.
    std::error_code ec;
    if (fs::copy_file(from, to, fs::copy_options::none, ec)) {
      // The book counts as moved even if the original cannot be removed, because the copy is
      // complete by then.
      fs::remove(from, ec);
      return to.string();
    }
    // If nothing exists under the name, the copy failed for another reason and the loop gives up;
    // if something does, the next number is tried.
    if (!fs::exists(to)) return file;
  }
  return file;
}

// The message is shown as rich text, so a path containing & or < has to be escaped to appear as
// written.
void WorkerThread::saved(const std::string& book) {
  message(QStringLiteral("<b>Saved:</b> ") + q(book).toHtmlEscaped(), QStringLiteral("info"));
}

void WorkerThread::run() {
  QStringList sources = sources_;
  // Holds a fused folder against other conversions' sweeps until its book is written.
  ConversionContext fusion;
  // Works on a copy, because the fusion may fill in the output folder.
  ConversionOptions record = record_;
  if (record.filefusion) {
    message(QStringLiteral("Attempting file fusion"), QStringLiteral("info"));
    try {
      // Taken while the list still holds the user's own sources; a few lines on, its one entry is
      // the fused folder.
      const QString parent = QFileInfo(sources.front()).absolutePath();
      fusion.options = checkOptions(record);
      // Without a chosen output, the book goes to the folder of the first source, which could no
      // longer be told from the fused folder's path.
      if (!record.output) record.output = parent.toStdString();
      std::vector<std::string> paths;
      for (const QString& source : sources) paths.push_back(source.toStdString());
      sources = {q(makeFusion(paths, fusion))};
      message(QStringLiteral("Created fusion at ") + sources.front(), QStringLiteral("info"));
    } catch (const std::exception& failure) {
      message(QStringLiteral("Fusion Failed. ") + QString::fromUtf8(failure.what()),
              QStringLiteral("error"), true);
    }
  } else if (sources.size() > 1 && record.title != "defaulttitle") {
    // One title cannot serve several books. Emptying the list skips the loop, leaves tried false
    // and lets the run end in the usual way, without the closing congratulations.
    sources.clear();
    message(QStringLiteral("Process Failed. Custom title can't be set when processing more than "
                           "1 source.<br>Did you forget to check fusion?"),
            QStringLiteral("error"), true);
  }

  bool tried = false;
  for (int i = 0; i < sources.size(); ++i) {
    const QString& source = sources[i];
    // Position and total for the progress texts, counted from one: the second of three sources
    // gets "[2/3] ".
    const std::string prefix =
        "[" + std::to_string(i + 1) + "/" + std::to_string(sources.size()) + "] ";
    // The flag is read after the pause, so an interruption during that half second is noticed
    // before the next book is begun.
    QThread::msleep(500);
    if (!conversionAlive()) {
      clean();
      return;
    }
    tried = true;
    // Reset for each source, so that a failed book does not make the next one skip its storing
    // step.
    errors = false;
    message(QStringLiteral("<b>") + q(prefix) + QStringLiteral("Source:</b> ") + source,
            QStringLiteral("info"));
    const QString step = step_text(format_);
    message(step, QStringLiteral("info"));
    gui_.progress->setContent(step);

    // A new context per source keeps covers and other results of one book out of the next. Its
    // options, not the shared record, are later passed to mobiStage.
    ConversionContext context;
    context.qtgui = this;
    context.job_progress = prefix;
    std::vector<std::string> outputs;
    try {
      // Inside the try block, so that rejected options are reported in the same way as a failed
      // conversion.
      context.options = checkOptions(record);
      outputs = makeBook(source.toStdString(), context);
      emit window_.hideProgressBar();
    } catch (const Failure& failure) {
      emit window_.hideProgressBar();
      // An interruption can surface as a user warning thrown out of makeBook. The flag tells it
      // apart from a real warning, which is reported and lets the run go on with the next source.
      if (failure.kind() == FailureKind::UserWarning && !conversionAlive()) {
        clean();
        return;
      }
      gui_.progress->setContent({});
      errors = true;
      // A warning meant for the user becomes a line in the list; other failures open a dialog with
      // the trace, after it has passed through sanitizeTrace.
      if (failure.kind() == FailureKind::UserWarning) {
        message(QString::fromUtf8(failure.what()), QStringLiteral("warning"));
      } else {
        emit window_.showDialog(QStringLiteral("Error during conversion ") + source +
                                    QStringLiteral(":\n\n") + QString::fromUtf8(failure.what()) +
                                    QStringLiteral("\n\nTraceback:\n") +
                                    q(sanitizeTrace(failure.trace())),
                                QStringLiteral("error"));
      }
      message(QStringLiteral("The Pagelark could not finish this book. Open Help & FAQ for "
                             "simple next steps."),
              QStringLiteral("error"));
      tray(QStringLiteral("Error during conversion!"), QStringLiteral("Critical"));
    } catch (const std::exception& failure) {
      // Other exceptions carry neither a kind nor a trace, so the dialog shows just their text.
      // The run then continues with the next source.
      emit window_.hideProgressBar();
      gui_.progress->setContent({});
      errors = true;
      emit window_.showDialog(QStringLiteral("Error during conversion ") + source +
                                  QStringLiteral(":\n\n") + QString::fromUtf8(failure.what()),
                              QStringLiteral("error"));
      message(QStringLiteral("The Pagelark could not finish this book. Open Help & FAQ for "
                             "simple next steps."),
              QStringLiteral("error"));
      tray(QStringLiteral("Error during conversion!"), QStringLiteral("Critical"));
    }
    // An interruption may arrive just as the book is finished. The finished files are then
    // removed, so that a cancelled run leaves no output of this source behind.
    if (!conversionAlive()) {
      for (const std::string& output : outputs) remove_if_present(output);
      clean();
      return;
    }
    if (errors) continue;
    gui_.progress->setContent({});
    // Replaces the animated line. The content was cleared just before, so the dots do not start
    // again over "Done!".
    message(step + QStringLiteral("... <b>Done!</b>"), QStringLiteral("info"), true);
    // contains() also accepts longer words such as MOBI-PASSTHROUGH. With lightnovel set, the
    // files are stored as they are and the MOBI stage is skipped.
    if (format_.contains(QLatin1String("MOBI")) && !record.lightnovel) {
      if (!mobiStage(outputs, context.options, prefix)) {
        errors = true;
        // mobiStage returns false both for an interruption and for a failure; the flag decides
        // whether to end the run or go on.
        if (!conversionAlive()) {
          clean();
          return;
        }
      }
    } else {
      for (const std::string& output : outputs) saved(moveInto(output));
    }
  }

  gui_.progress->setContent({});
  gui_.progress->stop();
  emit window_.hideProgressBar();
  if (tried && !errors) {
    message(QStringLiteral("<b>Your book is ready — happy reading!</b> Looking for the next one? "
                           "<a href=\"%1\">Find another manga on AniList</a> or "
                           "<a href=\"%2\">say hello to the maker on LinkedIn</a>.")
                .arg(ANILIST_URL, LINKEDIN_URL),
            QStringLiteral("info"));
    tray(QStringLiteral("Your book is ready!"), QStringLiteral("Information"));
  }
  emit window_.modeConvert(1);
}

// Turns the EPUB files of one source into finished MOBI books in three steps: build, post-process,
// move to the target. It returns false after an interruption or a failure in either of the first
// two steps, having reported a failure itself.
bool WorkerThread::mobiStage(const std::vector<std::string>& outputs,
                             const ConversionOptions& options, const std::string& prefix) {
  ConversionContext context;
  context.options = options;
  // Said before the step's own line, which the progress animation keeps rewriting.
  context.options.mobi_builder = resolve_mobi_builder(options);
  // The note appears when the built-in builder was settled on without having been asked for by
  // name.
  if (context.options.mobi_builder == "builtin" && options.mobi_builder != "builtin") {
    message(QString::fromUtf8(BUILTIN_MOBI_NOTE), QStringLiteral("info"));
  }
  progressBarTick(prefix + "Creating MOBI files");
  // The number of ticks to expect. Three files give 7: one sent right below, three from the
  // post-processing loop, and three left for the build between them.
  progressBarTick(std::to_string(2 * outputs.size() + 1));
  progressBarTick("tick");
  message(QStringLiteral("Creating MOBI files"), QStringLiteral("info"));
  gui_.progress->setContent(QStringLiteral("Creating MOBI files"));

  context.qtgui = this;
  context.job_progress = prefix;
  workerOutput = makeMOBI(outputs, context);
  kindlegenErrorCode = MobiResult{};
  // Keeps the first failure; its code, text and EPUB path feed the messages below.
  for (const MobiResult& result : workerOutput) {
    if (result.code != 0) {
      kindlegenErrorCode = result;
      break;
    }
  }
  // Removes the EPUB files and whatever MOBI files already exist beside them, since a build may
  // stop after finishing some.
  const auto remove_all = [&outputs] {
    for (const std::string& epub : outputs) {
      remove_if_present(epub);
      remove_if_present(mobi_path_of(epub));
    }
  };
  if (!conversionAlive()) {
    remove_all();
    return false;
  }
  // Builds cancelled by an earlier failure are missing from the results.
  if (kindlegenErrorCode.code == 0 && workerOutput.size() < outputs.size()) {
    // Fewer results than files is a failure even when every result reads 0. With five EPUB files
    // and four good results the code becomes -1, which leads into the error branch.
    kindlegenErrorCode.code = -1;
  }
  if (kindlegenErrorCode.code != 0) {
    gui_.progress->setContent({});
    std::error_code ec;
    // The size must be read before remove_all() deletes the file. If it cannot be read, as when no
    // result names an EPUB, 0 is used.
    const auto bytes = fs::file_size(kindlegenErrorCode.epub, ec);
    const auto mebibytes = ec ? 0 : bytes / 1024 / 1024;
    remove_all();
    message(QStringLiteral("KindleGen failed to create MOBI!"), QStringLiteral("error"));
    message(q(kindlegenErrorCode.error), QStringLiteral("error"));
    tray(QStringLiteral("KindleGen failed to create MOBI!"), QStringLiteral("Critical"));
    if (kindlegenErrorCode.code == 1 && !kindlegenErrorCode.error.empty()) {
      emit window_.showDialog(QStringLiteral("KindleGen error:\n\n") + q(kindlegenErrorCode.error),
                              QStringLiteral("error"));
    }
    if (kindlegenErrorCode.code == 23026) {
      message(QStringLiteral("Created EPUB file was too big. Weird file structure?"),
              QStringLiteral("error"));
      message(QStringLiteral("EPUB file: %1MB. Supported size: ~350MB.").arg(mebibytes),
              QStringLiteral("error"));
    }
    return false;
  }

  gui_.progress->setContent({});
  message(QStringLiteral("Creating MOBI files... <b>Done!</b>"), QStringLiteral("info"), true);
  message(QStringLiteral("Processing MOBI files"), QStringLiteral("info"));
  gui_.progress->setContent(QStringLiteral("Processing MOBI files"));
  // Remembers a failure without leaving the loop, so every file still gets its tick.
  bool failed = false;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Covers belong to outputs by position. An output beyond the end of the cover list is
    // processed with an empty identifier.
    const std::string uuid = i < options.covers.size() ? options.covers[i].uuid : std::string();
    if (!makeMOBIFix(outputs[i], uuid, options).ok) failed = true;
    progressBarTick("tick");
  }
  gui_.progress->setContent({});
  if (failed) {
    // One bad file discards the MOBI files of the whole source, so no partial set is left.
    for (const std::string& epub : outputs) remove_if_present(mobi_path_of(epub));
    message(QStringLiteral("Failed to process MOBI file!"), QStringLiteral("error"));
    tray(QStringLiteral("Failed to process MOBI file!"), QStringLiteral("Critical"));
    return false;
  }
  std::vector<std::string> books;
  // All books are moved before anything is announced. "Done!" must then come ahead of the saved
  // lines, because it replaces the last line and would otherwise wipe out one of them.
  for (const std::string& epub : outputs) books.push_back(moveInto(mobi_path_of(epub)));
  message(QStringLiteral("Processing MOBI files... <b>Done!</b>"), QStringLiteral("info"), true);
  for (const std::string& book : books) saved(book);
  const Kindle kindle(options.profile);
  // Thumbnails are written when a device path was found and the Kindle supports covers; volumes
  // without a cover image are passed over.
  if (kindle.path.has_value() && kindle.coverSupport) {
    for (std::size_t i = 0; i < outputs.size() && i < options.covers.size(); ++i) {
      const VolumeCover& volume = options.covers[i];
      if (volume.cover) {
        save_kindle_thumbnail(volume.cover->image, kindle, volume.uuid,
                              options.jpegquality.value_or(85));
      }
    }
    message(QStringLiteral("Kindle detected. Uploading covers... <b>Done!</b>"),
            QStringLiteral("info"));
  }
  return true;
}

// ---- ProgressThread ----

ProgressThread::ProgressThread(const WorkerThread& worker, QMainWindowTAV& window)
    : QThread(&window), worker_(worker), window_(window) {}

// Asks the loop to end and waits for it, because destroying a QThread that is still running aborts
// the program.
ProgressThread::~ProgressThread() {
  stop();
  wait();
}

// The worker writes the text while this thread reads it, hence the lock. An empty text pauses the
// animation without ending the thread.
void ProgressThread::setContent(const QString& text) {
  const QMutexLocker lock(&mutex_);
  content_ = text;
}

// Returns a copy made under the lock, so the caller can use it after the lock is released.
QString ProgressThread::content() const {
  const QMutexLocker lock(&mutex_);
  return content_;
}

// Only sets the flag and returns at once; the loop notices it after the current nap of at most a
// tenth of a second.
void ProgressThread::stop() { running_.store(false); }

void ProgressThread::run() {
  running_.store(true);
  while (running_.load()) {
    // A second between frames, in short naps so that a stop ends the loop quickly.
    for (int nap = 0; nap < 10 && running_.load(); ++nap) QThread::msleep(100);
    // A stop during the naps must not be followed by one more frame.
    if (!running_.load()) break;
    const QString text = content();
    if (!text.isEmpty() && worker_.conversionAlive()) {
      // Rewrites the last line with none, one, two or three dots in turn: after three the count
      // returns to 0, so a full cycle takes about four seconds.
      emit window_.addMessage(text + QString(progress_, QLatin1Char('.')), QStringLiteral("info"),
                              true);
      progress_ = progress_ == 3 ? 0 : progress_ + 1;
    }
  }
}

// ---- SystemTrayIcon ----

SystemTrayIcon::SystemTrayIcon(const QIcon& icon, QMainWindowTAV& window)
    : QSystemTrayIcon(icon, &window), window_(window) {
  // Clicking the icon brings the window back: restored if minimized, raised above others and given
  // the focus.
  connect(this, &QSystemTrayIcon::activated, this, [this] {
    window_.showNormal();
    window_.raise();
    window_.activateWindow();
  });
}

void SystemTrayIcon::addTrayMessage(const QString& message, const QString& icon) {
  // No notice is needed while the user is looking at the window, and none is possible where the
  // desktop does not support them.
  if (!supportsMessages() || window_.isActiveWindow()) return;
  // Any word other than "Critical" is shown with the information icon.
  showMessage(
      APP_NAME, message,
      icon == QLatin1String("Critical") ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information);
}

}  // namespace pagelark::gui
