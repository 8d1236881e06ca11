// Marking two-page artwork: the controller's side of the spread labelling. Each source of the job
// list is prepared and scanned in the background; the dialog opens with the first preview and
// keeps taking previews while the scan goes on, so neither window waits for a long book.
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <set>

#include "convert/book_steps.hpp"
#include "convert/spread_marks.hpp"
#include "core/errors.hpp"
#include "gui/main_window.hpp"
#include "gui/spread_labels.hpp"
#include "gui/tavgui.hpp"
#include "options/check_options.hpp"

namespace pagelark::gui {

void TAVGUI::labelSpreadsStart() {
  if (labellingSpreads()) return;
  // The list is left as it is: marking belongs to the sources in it, whatever ran before.
  const QStringList sources = sourcePaths();
  if (sources.isEmpty()) {
    addMessage(QStringLiteral("Drop in a book or choose a file first."), QStringLiteral("error"));
    return;
  }
  try {
    spreadOptions_ = checkOptions(get_options().first);
  } catch (const std::exception& error) {
    addMessage(QString::fromUtf8(error.what()), QStringLiteral("error"));
    return;
  }
  // Pages only need to be large enough to judge a seam; PDF pages are rendered this small.
  spreadOptions_.profileData.width = 600;
  spreadOptions_.profileData.height = 800;
  spreadQueue_ = sources;
  labelSpreadsButton->setEnabled(false);
  labelNextSource();
}

void TAVGUI::labelNextSource() {
  if (spreadQueue_.isEmpty()) {
    endSpreadLabelling();
    return;
  }
  spreadSource_ = spreadQueue_.takeFirst();
  spreadMarks_.clear();
  spreadShown_ = false;
  spreadScanDone_ = false;
  addMessage(QStringLiteral("Looking for two-page artwork in %1…")
                 .arg(source_name(spreadSource_).toHtmlEscaped()),
             QStringLiteral("info"));
  auto* scanner = new SpreadPreviewThread(spreadSource_, spreadOptions_, this);
  spreadScanner = scanner;
  // Signals still queued from the scan of an earlier source are dropped.
  connect(scanner, &SpreadPreviewThread::previewReady, this, [this, scanner](const QString& path) {
    if (scanner == spreadScanner) spreadPreviewReady(path);
  });
  connect(scanner, &SpreadPreviewThread::scanned, this, [this, scanner](int done, int total) {
    if (scanner == spreadScanner && spreadDialog != nullptr) spreadDialog->setScanned(done, total);
  });
  connect(scanner, &QThread::finished, this, [this, scanner] {
    if (scanner == spreadScanner) spreadScanFinished();
  });
  scanner->start();
}

void TAVGUI::spreadPreviewReady(const QString& path) {
  if (spreadDialog != nullptr) {
    spreadDialog->addImage(path);
    return;
  }
  if (spreadShown_) return;  // the user is done with this source
  spreadShown_ = true;
  const QScreen* screen =
      window_.screen() != nullptr ? window_.screen() : QGuiApplication::primaryScreen();
  const int height = screen != nullptr ? screen->availableGeometry().height() : 800;
  spreadDialog = new LabelSpreadsDialog(height, {path}, spreadMarks_, &window_);
  spreadDialog->setWindowTitle(spreadSource_);
  spreadDialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(spreadDialog, &QDialog::finished, this, &TAVGUI::spreadDialogClosed);
  // Modal to the main window, without a nested event loop: previews keep arriving.
  spreadDialog->open();
}

void TAVGUI::spreadScanFinished() {
  spreadScanDone_ = true;
  if (!spreadScanner->failure().isEmpty()) {
    // A source that cannot be prepared ends the marking; the reason is the conversion's own.
    addMessage(spreadScanner->failure().toHtmlEscaped(), QStringLiteral("error"));
    spreadQueue_.clear();
    endSpreadSource();
    return;
  }
  if (spreadDialog != nullptr) {
    spreadDialog->setScanned(0, 0);
    return;  // the dialog's end moves on
  }
  if (!spreadShown_) {
    addMessage(QStringLiteral("No page pairs to mark in %1.")
                   .arg(source_name(spreadSource_).toHtmlEscaped()),
               QStringLiteral("info"));
  }
  endSpreadSource();
}

void TAVGUI::spreadDialogClosed(int result) {
  spreadDialog = nullptr;  // deletes itself on close
  if (result == QDialog::Accepted) {
    std::vector<int> indices;
    for (const QString& name : spreadMarks_) {
      if (const auto index = spread_preview_index(name.toStdString())) indices.push_back(*index);
    }
    const std::filesystem::path side_file = (spreadSource_ + QStringLiteral(".json")).toStdString();
    try {
      write_spread_indices(side_file, indices);
      addMessage(
          QStringLiteral("Marked %1 two-page spread(s) in %2.")
              .arg(static_cast<qsizetype>(std::set<int>(indices.begin(), indices.end()).size()))
              .arg(source_name(spreadSource_).toHtmlEscaped()),
          QStringLiteral("info"));
    } catch (const std::exception& error) {
      addMessage(QStringLiteral("Could not save the marks: ") +
                     QString::fromUtf8(error.what()).toHtmlEscaped(),
                 QStringLiteral("error"));
    }
  }
  if (spreadScanDone_) {
    endSpreadSource();
  } else {
    // The rest of the scan is no longer wanted; its end moves on.
    spreadScanner->stop();
  }
}

void TAVGUI::endSpreadSource() {
  spreadScanner->removePreviews();
  spreadScanner->deleteLater();
  spreadScanner = nullptr;
  labelNextSource();
}

void TAVGUI::endSpreadLabelling() {
  spreadSource_.clear();
  spreadMarks_.clear();
  labelSpreadsButton->setEnabled(!conversionAlive);
}

}  // namespace pagelark::gui
