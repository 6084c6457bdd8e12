#include "App/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

namespace ledra::app {

namespace {

// A hand-over is a few links; anything larger is not from us.
constexpr quint32 maximumMessageBytes = 1 << 20;

QString runtimeFolder() {
    const QString fromEnvironment = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

} // namespace

SingleInstance::SingleInstance(QString folder, QString name, QObject* parent)
    : QObject(parent), folder_(folder.isEmpty() ? runtimeFolder() : std::move(folder)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

QString SingleInstance::socketPath() const { return QDir(folder_).filePath(name_ + QStringLiteral(".socket")); }

QString SingleInstance::lockPath() const { return QDir(folder_).filePath(name_ + QStringLiteral(".lock")); }

bool SingleInstance::becomePrimary() {
    QDir().mkpath(folder_);
    lock_ = std::make_unique<QLockFile>(lockPath());
    // The lock lives as long as the process; only a dead owner makes it stale.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        lock_.reset();
        return false;
    }
    // A socket left by a process that died is ours to replace now that we hold the lock.
    QLocalServer::removeServer(socketPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::serveConnection);
    return server_->listen(socketPath());
}

void SingleInstance::serveConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (socket->bytesAvailable() < qint64(sizeof(quint32))) return;
            quint32 size = 0;
            socket->peek(reinterpret_cast<char*>(&size), sizeof size);
            if (size > maximumMessageBytes) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < qint64(sizeof size + size)) return;
            socket->skip(sizeof size);
            QDataStream stream(socket->read(size));
            QStringList links;
            stream >> links;
            if (stream.status() != QDataStream::Ok) {
                socket->abort();
                return;
            }
            socket->write("1");
            socket->flush();
            emit activated(links);
        });
    }
}

bool SingleInstance::handOver(const QStringList& links, int timeoutMs) const {
    QByteArray payload;
    {
        QDataStream stream(&payload, QIODevice::WriteOnly);
        stream << links;
    }
    const quint32 size = quint32(payload.size());
    QElapsedTimer elapsed;
    elapsed.start();
    // The primary may still be starting: try again until the time is up.
    while (elapsed.elapsed() < timeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(int(std::max<qint64>(1, timeoutMs - elapsed.elapsed())))) {
            socket.write(reinterpret_cast<const char*>(&size), sizeof size);
            socket.write(payload);
            if (!socket.waitForBytesWritten(int(std::max<qint64>(1, timeoutMs - elapsed.elapsed())))) return false;
            while (socket.bytesAvailable() < 1) {
                if (!socket.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - elapsed.elapsed())))) return false;
            }
            return socket.read(1) == "1";
        }
        QThread::msleep(50);
    }
    return false;
}

} // namespace ledra::app
