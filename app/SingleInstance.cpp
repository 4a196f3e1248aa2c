#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>

#include <unistd.h>

namespace wm {

SingleInstance::SingleInstance(const QString &name)
{
    QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    if (display.isEmpty()) display = QString::fromLocal8Bit(qgetenv("WAYLAND_DISPLAY"));
    key_ = name + "-" + QString::number(getuid()) + "-" +
           QString(display).replace(QRegularExpression("[^A-Za-z0-9]"), "_");
}

SingleInstance::~SingleInstance()
{
    if (server_) server_->close();
}

bool SingleInstance::acquire()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    lock_ = std::make_unique<QLockFile>(dir + "/" + key_ + ".lock");
    lock_->setStaleLockTime(0);  // stale only when its process is gone
    if (lock_->tryLock(0)) return true;
    if (lock_->error() == QLockFile::LockFailedError && lock_->removeStaleLockFile() && lock_->tryLock(0)) return true;
    lock_.reset();
    return false;
}

bool SingleInstance::signalRunningCopy(const QString &link)
{
    QLocalSocket s;
    s.connectToServer(key_);
    if (!s.waitForConnected(1000)) return false;
    // "raise", a line break, then the link to its end; one longer than any
    // link goes one byte over, so the running copy refuses it rather than
    // reading a cut link.
    s.write("raise\n" + link.toUtf8().left(kHandOverLimit + 1));
    while (s.bytesToWrite() > 0)
        if (!s.waitForBytesWritten(3000)) return false;
    s.disconnectFromServer();
    if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(1000);
    return true;
}

void SingleInstance::listen(std::function<void(const QString &link)> onRaise)
{
    QLocalServer::removeServer(key_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, onRaise] {
        while (QLocalSocket *s = server_->nextPendingConnection()) {
            // The message counts once the other copy has closed its end; more
            // than a link can hold ends the connection unread.
            auto received = std::make_shared<QByteArray>();
            QObject::connect(s, &QLocalSocket::readyRead, s, [s, received] {
                received->append(s->readAll());
                if (received->size() > kHandOverLimit + 16) {
                    received->clear();
                    s->abort();
                }
            });
            QObject::connect(s, &QLocalSocket::disconnected, s, [s, received, onRaise] {
                received->append(s->readAll());
                s->deleteLater();
                if (!received->startsWith("raise\n")) return;
                onRaise(QString::fromUtf8(received->mid(6)));
            });
        }
    });
    server_->listen(key_);
}

}  // namespace wm
