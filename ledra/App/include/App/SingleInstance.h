// One program instance per user. The first process holds a lock file and listens on a
// local socket, both in the user's runtime folder ($XDG_RUNTIME_DIR); a later start
// hands its links (raw text) to it over that socket and ends.
//
// Threading: GUI thread only (the socket is served by the event loop).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QLockFile;
class QTimer;

namespace ledra::app {

// The links of one hand-over message body (a QStringList as QDataStream writes it);
// nullopt when a count or length claims more than the body holds, or it ends early.
std::optional<QStringList> readHandOverMessage(const QByteArray& body);

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // folder: where the lock file "<name>.lock" and the socket "<name>.socket" live;
    // empty: $XDG_RUNTIME_DIR, else Qt's per-user runtime folder.
    explicit SingleInstance(QString folder = {}, QString name = QStringLiteral("ledra"), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and starts listening (and listens again whenever the server has
    // closed); false when another live process holds it.
    bool becomePrimary();
    // Sends the links to the primary and waits for its receipt; false when no primary
    // answered within the time limit.
    bool handOver(const QStringList& links, int timeoutMs = 5000) const;

    QString socketPath() const;
    QString lockPath() const;

    // A later start sends its message at once: a connection that has not sent all
    // of it within this time is closed.
    static constexpr int messageTimeoutMs = 3000;
    // Connections served at once; a further one closes the oldest.
    static constexpr std::size_t maximumConnections = 32;

signals:
    // A later start handed over its links (possibly none); the primary raises its window.
    void activated(const QStringList& links);

private:
    void serveConnection();
    void readMessage(QLocalSocket* socket);
    void keepListening();

    QString folder_;
    QString name_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    QTimer* listenCheck_ = nullptr;
    std::deque<QPointer<QLocalSocket>> connections_;
};

} // namespace ledra::app
