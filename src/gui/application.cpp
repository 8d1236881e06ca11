/*
 * Makes the first process a receiver of messages and later ones senders. The constructor probes
 * the socket named by key_: an answer sets locked_ and leaves server_ null, while silence makes
 * this process listen. sendMessage() opens a fresh connection for its message; receiveConnection()
 * reads that connection to its end and emits messageFromOtherInstance, the signal event() also
 * uses for files the system asks the application to open.
 */
#include "gui/application.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>

#include "gui/branding.hpp"

namespace pagelark::gui {

QString QApplicationMessaging::serverName() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return QDir(runtime).filePath(APP_ID);
  return APP_ID;
}

QApplicationMessaging::QApplicationMessaging(int& argc, char** argv)
    : QApplication(argc, argv), key_(serverName()) {
  // The probe has to come before listening: only its failure permits the removeServer() call
  // below, which would otherwise cut off a live instance.
  QLocalSocket probe;
  probe.connectToServer(key_, QIODevice::WriteOnly);
  if (probe.waitForConnected(TIMEOUT_MS)) {
    locked_ = true;
    probe.disconnectFromServer();
    return;
  }
  server_ = new QLocalServer(this);
  // Only this user's own launches may hand over paths.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &QApplicationMessaging::receiveConnection);
  if (!server_->listen(key_) && server_->serverError() == QAbstractSocket::AddressInUseError) {
    // Nobody answered the probe, so the socket file is a leftover of a crashed instance.
    QLocalServer::removeServer(key_);
    server_->listen(key_);
  }
}

QApplicationMessaging::~QApplicationMessaging() {
  if (server_ != nullptr) server_->close();
}

void QApplicationMessaging::sendMessage(const QString& message) const {
  QLocalSocket socket;
  socket.connectToServer(key_, QIODevice::WriteOnly);
  if (!socket.waitForConnected(TIMEOUT_MS)) return;
  socket.write(message.toUtf8());
  socket.waitForBytesWritten(TIMEOUT_MS);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(TIMEOUT_MS);
}

void QApplicationMessaging::receiveConnection() {
  QLocalSocket* socket = server_->nextPendingConnection();
  if (socket == nullptr) return;
  // Everything the sender wrote before hanging up is one message; wait at most the timeout.
  QByteArray message;
  const QDeadlineTimer deadline(TIMEOUT_MS);
  while (!deadline.hasExpired()) {
    // Bytes can remain buffered after the sender hangs up, so a closed connection ends the loop
    // only once nothing is left to read.
    if (socket->bytesAvailable() == 0 && socket->state() != QLocalSocket::ConnectedState) break;
    if (socket->bytesAvailable() == 0 &&
        !socket->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      break;
    }
    message += socket->readAll();
  }
  message += socket->readAll();
  socket->deleteLater();
  // The start-up probe of a later launch connects and hangs up without writing, so an empty
  // message is normal and is dropped.
  if (!message.isEmpty()) emit messageFromOtherInstance(message);
}

bool QApplicationMessaging::event(QEvent* e) {
  if (e->type() == QEvent::FileOpen) {
    emit messageFromOtherInstance(static_cast<QFileOpenEvent*>(e)->file().toUtf8());
    return true;
  }
  return QApplication::event(e);
}

}  // namespace pagelark::gui
