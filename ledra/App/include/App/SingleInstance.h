// One program instance per user. The first process holds a lock file and listens on a
// local socket, both in the user's runtime folder ($XDG_RUNTIME_DIR); a later start
// hands its links (raw text) to it over that socket and ends.
//
// Threading: GUI thread only (the socket is served by the event loop).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLockFile;

namespace ledra::app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // folder: where the lock file "<name>.lock" and the socket "<name>.socket" live;
    // empty: $XDG_RUNTIME_DIR, else Qt's per-user runtime folder.
    explicit SingleInstance(QString folder = {}, QString name = QStringLiteral("ledra"), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and starts listening; false when another live process holds it.
    bool becomePrimary();
    // Sends the links to the primary and waits for its receipt; false when no primary
    // answered within the time limit.
    bool handOver(const QStringList& links, int timeoutMs = 5000) const;

    QString socketPath() const;
    QString lockPath() const;

signals:
    // A later start handed over its links (possibly none); the primary raises its window.
    void activated(const QStringList& links);

private:
    void serveConnection();

    QString folder_;
    QString name_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

} // namespace ledra::app
