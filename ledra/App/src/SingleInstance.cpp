#include "App/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace ledra::app {

namespace {

// A hand-over is a few links; anything larger is not from us.
constexpr quint32 maximumMessageBytes = 1 << 20;

// Qt closes its server for good when an accept fails (no file descriptor left, for
// instance); this is how often we look whether it is still listening.
constexpr int listenCheckIntervalMs = 500;

// The folder that Qt takes when XDG_RUNTIME_DIR is unset: <temp>/runtime-<user>, made
// with 0700; empty when it is not the user's own.
QString ownRuntimeFolder() {
    const QString user = [] {
        if (const passwd* entry = ::getpwuid(::geteuid())) return QString::fromLocal8Bit(entry->pw_name);
        return QString::number(::geteuid());
    }();
    const QString folder = QDir::tempPath() + QStringLiteral("/runtime-") + user;
    QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink() || info.ownerId() != ::geteuid()) return {};
    return folder;
}

// Whether a process with this id runs (one of another user counts too).
bool processAlive(qint64 pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

} // namespace

QString runtimeFolder() {
    const QString fromEnvironment = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!fromEnvironment.isEmpty() && QDir::isAbsolutePath(fromEnvironment)) return fromEnvironment;
    // Qt itself would take a relative value (relative to the working folder); the lock and
    // the socket must not, so Qt is only asked when the variable is unset or empty.
    if (fromEnvironment.isEmpty()) {
        const QString qt = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (QDir::isAbsolutePath(qt)) return qt;
    }
    if (QString own = ownRuntimeFolder(); !own.isEmpty()) return own;
    // Last resort, not shared with anyone else: a folder of the user's home.
    return QDir::home().filePath(QStringLiteral(".cache/ledra-runtime"));
}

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
    : QObject(parent), folder_(QDir(folder.isEmpty() ? runtimeFolder() : folder).absolutePath()),
      name_(std::move(name)) {}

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
    // The receipt first: the later start may end at once, whatever the slots then do.
    socket->write("1");
    socket->flush();
    QMetaObject::invokeMethod(
        this, [this, handedOver = *links] { emit activated(handedOver); }, Qt::QueuedConnection);
}

bool SingleInstance::lockHolderAlive() const {
    if (lock_ && lock_->isLocked()) return true;
    qint64 pid = 0;
    QString host, application;
    QLockFile probe(lockPath());
    if (probe.getLockInfo(&pid, &host, &application)) return processAlive(pid);
    // No lock file, or one that its owner is still writing.
    return QFileInfo::exists(lockPath());
}

HandOverResult SingleInstance::handOver(const QStringList& links, const HandOverTiming& timing) const {
    QByteArray message;
    {
        QDataStream stream(&message, QIODevice::WriteOnly);
        stream << links;
    }
    const quint32 size = quint32(message.size());
    message.prepend(reinterpret_cast<const char*>(&size), sizeof size);

    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 limit = timing.limit.count();
    const int slice = int(std::max<qint64>(1, timing.aliveCheck.count()));
    const auto remaining = [&] { return std::max<qint64>(0, limit - elapsed.elapsed()); };
    const auto wait = [&] { return int(std::max<qint64>(1, std::min<qint64>(slice, remaining()))); };

    // The first instance may be starting (not listening yet), busy (its connections wait
    // unaccepted), or may drop a connection: each is tried again while it lives.
    while (true) {
        if (!lockHolderAlive()) return HandOverResult::noFirstInstance;
        if (remaining() == 0) return HandOverResult::noAnswer;
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        bool connected = socket.waitForConnected(wait());
        while (!connected && socket.state() == QLocalSocket::ConnectingState && remaining() > 0
               && lockHolderAlive())
            connected = socket.waitForConnected(wait());
        if (connected) {
            socket.write(message);
            socket.flush();
            // The receipt comes once the first instance's event loop gets to it.
            while (socket.bytesAvailable() < 1 && socket.state() == QLocalSocket::ConnectedState
                   && remaining() > 0) {
                socket.waitForReadyRead(wait());
                if (socket.bytesAvailable() < 1 && !lockHolderAlive()) break;
            }
            if (socket.bytesAvailable() >= 1) {
                if (socket.read(1) == "1") return HandOverResult::delivered;
            }
        }
        socket.abort();
        QThread::msleep(std::min<qint64>(timing.retryPause.count(), remaining()));
    }
}

} // namespace ledra::app
