// One program instance per user. The first process holds a lock file and listens on a
// local socket, both in the user's runtime folder (runtimeFolder()); a later start
// hands its links (raw text) to it over that socket and ends.
//
// Threading: GUI thread only (the socket is served by the event loop); handOver blocks
// the calling thread and needs no event loop.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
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

// The folder of the lock and the socket: $XDG_RUNTIME_DIR when it is an absolute path
// (a relative or empty value is ignored, as the XDG base directory rules say), else
// Qt's per-user runtime folder.
QString runtimeFolder();

// How long and how often a later start tries to reach the first instance.
struct HandOverTiming {
    // The first instance may be busy for seconds (printing, loading a module, a loaded
    // machine): a later start keeps trying this long while the lock holder lives.
    std::chrono::milliseconds limit{30000};
    // The pause after a failed try (no connection, or a connection dropped unanswered).
    std::chrono::milliseconds retryPause{100};
    // How often a wait for the receipt looks whether the lock holder still lives.
    std::chrono::milliseconds aliveCheck{250};
};

enum class HandOverResult {
    delivered,        // the first instance confirmed the links
    noFirstInstance,  // no live process holds the lock (any more): this start may become it
    noAnswer,         // the lock holder lives but did not confirm within the limit
};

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
    // Sends the links to the primary and waits for its receipt. A failure (no connection,
    // a connection dropped or not answered) is tried again for as long as the lock's
    // holder lives, up to timing.limit. A message may arrive twice when a receipt is lost.
    HandOverResult handOver(const QStringList& links, const HandOverTiming& timing = {}) const;
    // Whether a live process holds the lock (this object's own lock included).
    bool lockHolderAlive() const;

    QString socketPath() const;
    QString lockPath() const;

    // A later start sends its message at once: a connection that has not sent all
    // of it within this time is closed.
    static constexpr int messageTimeoutMs = 3000;
    // Connections served at once; a further one closes the oldest.
    static constexpr std::size_t maximumConnections = 32;

signals:
    // A later start handed over its links (possibly none); the primary raises its window.
    // Emitted from the event loop after the receipt has gone out, so that slow work in
    // a slot never keeps a later start waiting.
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
