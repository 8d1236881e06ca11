#pragma once
// The main window. Its signals are the only way background threads reach the widgets: Qt queues
// them to the GUI thread.
#include <QMainWindow>
#include <QString>
#include <functional>

class QCloseEvent;

namespace pagelark::gui {

class QMainWindowTAV : public QMainWindow {
  Q_OBJECT

 public:
  using QMainWindow::QMainWindow;

  // Called for every close request; the handler may refuse it with event->ignore().
  std::function<void(QCloseEvent*)> closeHandler;

 signals:
  void progressBarTick(const QString& text);
  void modeConvert(int mode);
  void addMessage(const QString& text, const QString& kind, bool replace);
  void addTrayMessage(const QString& text, const QString& icon);
  void showDialog(const QString& text, const QString& kind);
  void hideProgressBar();
  void forceShutdown();

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace pagelark::gui
