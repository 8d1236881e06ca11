#pragma once
// The conversion worker (one thread, reused for every run), the animation of the running step's
// line, and the tray icon. Background threads report only through the main window's signals.
#include <QMutex>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QThread>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/progress.hpp"
#include "options/conversion_options.hpp"
#include "writers/mobi.hpp"

namespace pagelark::gui {

class TAVGUI;
class QMainWindowTAV;

class WorkerThread : public QThread, public ProgressSink {
  Q_OBJECT

 public:
  WorkerThread(TAVGUI& gui, QMainWindowTAV& window);

  // Copies the controller's alive flag into the worker's own (read by the engine).
  void sync();
  // On the GUI thread: switches the window to converting, captures the options and the sources,
  // clears the list and starts the run. Nothing happens while a run is going on.
  void begin();

  // ProgressSink: what the engine sends, forwarded as queued signals of the main window.
  void progressBarTick(const std::string& text) override;
  void addMessage(const std::string& text, const std::string& kind, bool replace) override;
  [[nodiscard]] bool conversionAlive() const override { return alive_.load(); }

  bool errors = false;
  MobiResult kindlegenErrorCode;
  std::vector<MobiResult> workerOutput;

 protected:
  void run() override;

 private:
  void message(const QString& text, const QString& kind, bool replace = false);
  void tray(const QString& text, const QString& icon);
  // Ends the run as interrupted: the rest of the queue is dropped.
  void clean();
  // The MOBI stage of one source; false when it failed. Throws nothing.
  bool mobiStage(const std::vector<std::string>& outputs, const ConversionOptions& options,
                 const std::string& prefix);
  // Moves a finished book into the run's output folder when one is set; returns where it is.
  [[nodiscard]] std::string moveInto(const std::string& file) const;
  // Tells the list where a finished book is.
  void saved(const std::string& book);

  TAVGUI& gui_;
  QMainWindowTAV& window_;
  std::atomic<bool> alive_{false};
  ConversionOptions record_;
  QString format_;
  QStringList sources_;
  QString target_;
};

// Rewrites the running step's line once a second with 0 to 3 dots.
class ProgressThread : public QThread {
  Q_OBJECT

 public:
  ProgressThread(const WorkerThread& worker, QMainWindowTAV& window);
  ~ProgressThread() override;
  void setContent(const QString& text);
  [[nodiscard]] QString content() const;
  void stop();

 protected:
  void run() override;

 private:
  const WorkerThread& worker_;
  QMainWindowTAV& window_;
  std::atomic<bool> running_{false};
  mutable QMutex mutex_;
  QString content_;
  int progress_ = 0;
};

class SystemTrayIcon : public QSystemTrayIcon {
  Q_OBJECT

 public:
  SystemTrayIcon(const QIcon& icon, QMainWindowTAV& window);
  void addTrayMessage(const QString& message, const QString& icon);

 private:
  QMainWindowTAV& window_;
};

}  // namespace pagelark::gui
