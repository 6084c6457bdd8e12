#include "App/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

namespace ledra::app {

namespace {

// A hand-over is a few links; anything larger is not from us.
constexpr quint32 maximumMessageBytes = 1 << 20;

// Qt closes its server for good when an accept fails (no file descriptor left, for
// instance); this is how often we look whether it is still listening.
constexpr int listenCheckIntervalMs = 500;

QString runtimeFolder() {
    const QString fromEnvironment = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

} // namespace

std::optional<QStringList> readHandOverMessage(const QByteArray& body) {
    constexpr quint32 nullString = 0xFFFFFFFF;
    const char* data = body.constData();
    quint64 remaining = quint64(body.size());
    auto take32 = [&](quint32& value) {
        if (remaining < 4) return false;
        value = qFromBigEndian<quint32>(data);
        data += 4;
        remaining -= 4;
        return true;
    };
    quint32 count = 0;
    if (!take32(count)) return std::nullopt;
    // Every string takes at least its four-byte length.
    if (count > remaining / 4) return std::nullopt;
    QStringList links;
    links.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        quint32 bytes = 0;
        if (!take32(bytes)) return std::nullopt;
        if (bytes == nullString) {
            links.append(QString());
            continue;
        }
        if (bytes % 2 != 0 || bytes > remaining) return std::nullopt;
        QString link(qsizetype(bytes / 2), Qt::Uninitialized);
        qFromBigEndian<char16_t>(data, qsizetype(bytes / 2), link.data());
        data += bytes;
        remaining -= bytes;
        links.append(std::move(link));
    }
    return links;
}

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
    listenCheck_ = new QTimer(this);
    connect(listenCheck_, &QTimer::timeout, this, &SingleInstance::keepListening);
    listenCheck_->start(listenCheckIntervalMs);
    return server_->listen(socketPath());
}

void SingleInstance::keepListening() {
    if (server_->isListening()) return;
    // We hold the lock, so the socket path is ours; a failure is tried again later.
    QLocalServer::removeServer(socketPath());
    server_->listen(socketPath());
}

void SingleInstance::serveConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        std::erase_if(connections_, [](const QPointer<QLocalSocket>& open) { return open.isNull(); });
        while (connections_.size() >= maximumConnections) {
            QLocalSocket* oldest = connections_.front();
            connections_.pop_front();
            oldest->abort();
            oldest->deleteLater();
        }
        connections_.emplace_back(socket);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        QTimer::singleShot(messageTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

void SingleInstance::readMessage(QLocalSocket* socket) {
    if (socket->bytesAvailable() < qint64(sizeof(quint32))) return;
    quint32 size = 0;
    socket->peek(reinterpret_cast<char*>(&size), sizeof size);
    if (size > maximumMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(sizeof size + size)) return;
    socket->skip(sizeof size);
    const auto links = readHandOverMessage(socket->read(size));
    if (!links) {
        socket->abort();
        return;
    }
    socket->write("1");
    socket->flush();
    emit activated(*links);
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
