#pragma once
// Marking two-page artwork by hand: the background scan that makes the seam previews of a
// source's page pairs, and the dialog in which a person marks the pairs that belong together.
#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <filesystem>

#include "options/conversion_context.hpp"

class QLabel;
class QPushButton;

namespace pagelark::gui {

// Prepares one source as a conversion would and writes the seam preview of every pair worth
// asking about, one by one, reporting each as it is written. The work folder is gone when the
// thread ends; the previews stay until removePreviews.
class SpreadPreviewThread : public QThread {
  Q_OBJECT

 public:
  SpreadPreviewThread(QString source, const ConversionOptions& options, QObject* parent = nullptr);
  ~SpreadPreviewThread() override;
  SpreadPreviewThread(const SpreadPreviewThread&) = delete;
  SpreadPreviewThread& operator=(const SpreadPreviewThread&) = delete;

  // Asks the scan to end after the pair it is on.
  void stop() { stopped_.store(true); }
  // Why preparing the source failed; empty when it did not. Valid once the thread finished.
  [[nodiscard]] const QString& failure() const { return failure_; }
  // Deletes the preview folder. Call once the thread finished and the previews are not shown.
  void removePreviews();

 signals:
  void previewReady(const QString& path);
  // `done` of `total` candidate pairs looked at.
  void scanned(int done, int total);

 protected:
  void run() override;

 private:
  QString source_;
  // Holds the work and preview folders against other conversions' sweeps while they are used.
  ConversionContext context_;
  std::filesystem::path previews_;
  std::atomic<bool> stopped_{false};
  QString failure_;
};

// The dialog: one seam preview at a time, marked "spread" or "not a spread" with the space bar,
// arrows to move, Return or Enter to keep the marks, closing the window to drop them.
class LabelSpreadsDialog : public QDialog {
  Q_OBJECT

 public:
  // `marked` is the marked list (preview file names), changed in place; `previews` the preview
  // files made so far.
  LabelSpreadsDialog(int screen_height, QStringList previews, QStringList& marked,
                     QWidget* parent = nullptr);

  // A preview made after the dialog opened.
  void addImage(const QString& path);
  // Progress of the scan that makes the previews; the scan is over when done == total.
  void setScanned(int done, int total);

  int index = 0;
  QStringList images;
  QStringList& spreads;
  QMap<int, QString> index2page;
  int available_height;
  QLabel* label{};   // the preview
  QLabel* label2{};  // "spread" or "not a spread"
  QLabel* position{};
  QPushButton* previousButton{};
  QPushButton* markButton{};
  QPushButton* nextButton{};
  QPushButton* saveButton{};

 protected:
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void move(int step);
  void toggle();
  // Shows "spread" or "not a spread".
  void setState(bool marked);
  void showCurrent();
  void updatePosition();

  int done_ = 0;
  int total_ = -1;
};

}  // namespace pagelark::gui
