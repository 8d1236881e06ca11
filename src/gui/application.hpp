#pragma once
// The application object with its single-instance channel: the first instance listens on a
// local socket named after APP_ID; a later launch finds it there, hands over its messages (one
// per connection, raw UTF-8, no framing) and ends.
#include <QApplication>
#include <QByteArray>
#include <QString>

class QLocalServer;

namespace pagelark::gui {

class QApplicationMessaging : public QApplication {
  Q_OBJECT

 public:
  QApplicationMessaging(int& argc, char** argv);
  ~QApplicationMessaging() override;

  // True when another instance answered at start-up: this process is a second instance.
  [[nodiscard]] bool isRunning() const { return locked_; }
  // Delivers one message to the running instance; a message that cannot be delivered is lost.
  void sendMessage(const QString& message) const;

  // The socket the instances meet on: APP_ID inside the user's runtime folder when the session
  // has one, so that instances of different users never meet; Qt's temporary folder otherwise.
  [[nodiscard]] static QString serverName();

  static constexpr int TIMEOUT_MS = 1000;

 signals:
  void messageFromOtherInstance(const QByteArray& message);

 protected:
  bool event(QEvent* e) override;

 private:
  void receiveConnection();

  QString key_;
  bool locked_ = false;
  QLocalServer* server_ = nullptr;
};

}  // namespace pagelark::gui
