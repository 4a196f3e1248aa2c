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

bool SingleInstance::signalRunningCopy()
{
    QLocalSocket s;
    s.connectToServer(key_);
    if (!s.waitForConnected(1000)) return false;
    s.write("raise\n");
    s.waitForBytesWritten(1000);
    s.disconnectFromServer();
    return true;
}

void SingleInstance::listen(std::function<void()> onRaise)
{
    QLocalServer::removeServer(key_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, onRaise] {
        while (QLocalSocket *s = server_->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            onRaise();
        }
    });
    server_->listen(key_);
}

}  // namespace wm
