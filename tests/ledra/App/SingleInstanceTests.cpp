// One instance per user: a second start of the real `ledra` executable hands its link
// to the running instance (here the test process) and exits 0.
#include "Support/WidgetTestSupport.h"

#include "App/ContentView.h"
#include "App/LedraApp.h"
#include "App/MainWindow.h"
#include "App/SingleInstance.h"
#include "Invoices/InvoiceDetailSheet.h"
#include "Invoices/InvoicesView.h"
#include "Storage/InvoiceStore.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <qcoro/qcorotask.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

using namespace ledra;
using namespace ledra::app;

namespace {

// Each test gets two fresh temporary folders: runtime holds the lock and the socket, and data
// holds the data, config and container folders of the started program; both are deleted with the
// fixture.
class SingleInstanceTest : public ::testing::Test {
protected:
    QTemporaryDir runtime;
    QTemporaryDir data;

    // Points the child's XDG folders into the temporary folders, so the started `ledra` finds the
    // same lock and socket as a SingleInstance built on runtime.path() in this process; the
    // offscreen platform lets it run without a display.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), data.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("SARVO_CONTAINER"), data.filePath(QStringLiteral("container")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // Starts `ledra` with the arguments and waits for it while serving our event loop.
    // The second start tries for up to 30 s while the first instance is busy; this waits longer.
    std::pair<int, QString> runLedra(const QStringList& arguments, int timeoutMs = 90000) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(LEDRA_EXECUTABLE), arguments);
        EXPECT_TRUE(process.waitForStarted(5000));
        // qWaitFor keeps this process's event loop running while it waits, so a primary living in
        // the test can accept the child's connection; a blocking waitForFinished would stall both
        // processes until the timeout.
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs));
        // A child still running at the timeout is killed and reported as -1 together with whatever
        // it printed.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            return {-1, QString::fromUtf8(process.readAll())};
        }
        // A crash counts as -1, so it can never match the expected exit code 0.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAll())};
    }
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsLinkToTheFirstAndExitsZero) {
    // While the first object holds the lock in this folder, a second object on the same folder
    // must fail to become primary.
    SingleInstance primary(runtime.path());
    ASSERT_TRUE(primary.becomePrimary());
    SingleInstance other(runtime.path());
    EXPECT_FALSE(other.becomePrimary()) << "the lock is held";

    LedraApp app(LedraAppOptions{.model = {
                                     .settingsFile = data.filePath(QStringLiteral("ledra.ini")),
                                     .suiteSettingsFile = data.filePath(QStringLiteral("sarvo.ini")),
                                     .databaseFile = std::filesystem::path(data.path().toStdString()) / "ledra.sqlite",
                                 }});
    // The invoice is saved twice, first as a draft and then as sent with a number and an issue
    // date, so the store holds a sent invoice that the list can show.
    InvoiceRecord invoice;
    invoice.id = "inv-42";
    invoice.state = "draft";
    invoice.orgURN = "sarvo:core/org/acme";
    invoice.currencyCode = "EUR";
    invoice.createdAt = std::chrono::system_clock::now();
    app.model().invoiceStore().save(invoice);
    invoice.state = "sent";
    invoice.number = "RE-2026-042";
    invoice.issueDate = invoice.createdAt;
    app.model().invoiceStore().save(invoice);
    // Waits for the model to reload the store, so that the list already contains inv-42 when the
    // link arrives.
    QCoro::waitFor(app.model().refresh());

    // Wires the signal the same way the program does: each link goes to the app's link handler,
    // and then the main window is raised.
    QObject::connect(&primary, &SingleInstance::activated, &app, [&app](const QStringList& links) {
        for (const QString& link : links)
            app.handleIncomingLink(link);
        app.raiseMainWindow();
    });
    MainWindow* window = app.openMainWindow();
    // Showing the invoice section makes its detail the InvoicesView, where the link has to select
    // inv-42 and open its sheet.
    window->content()->setSelection(NavItem::invoices);
    auto* list = qobject_cast<InvoicesView*>(window->content()->detail());
    ASSERT_NE(list, nullptr);

    QSignalSpy activated(&primary, &SingleInstance::activated);
    const auto [status, output] = runLedra({QStringLiteral("ledra://invoice?id=inv-42")});
    EXPECT_EQ(status, 0) << output.toStdString();
    // The try-compare waits for the signal to arrive; the ASSERT after it stops the test before
    // at(0) could index an empty spy.
    LEDRA_TRY_COMPARE(activated.count(), 1);
    ASSERT_EQ(activated.count(), 1);
    // at(0) is the first emission and its at(0) the first argument, the list of links exactly as
    // the second start received them.
    EXPECT_EQ(activated.at(0).at(0).toStringList(), QStringList{QStringLiteral("ledra://invoice?id=inv-42")})
        << "the raw text arrives";
    ASSERT_TRUE(list->selectedInvoice());
    EXPECT_EQ(list->selectedInvoice()->id, "inv-42");
    EXPECT_NE(list->detailSheet(), nullptr);
    // The selection is cleared so the next step can show that the upper-case link selects nothing.
    list->clearSelection();

    // The raw text keeps the letter case that a QUrl would lose: ignored by the handler.
    const auto [again, againOutput] = runLedra({QStringLiteral("LEDRA://INVOICE?id=inv-42")});
    EXPECT_EQ(again, 0) << againOutput.toStdString();
    LEDRA_TRY_COMPARE(activated.count(), 2);
    ASSERT_EQ(activated.count(), 2);
    EXPECT_EQ(activated.at(1).at(0).toStringList(), QStringList{QStringLiteral("LEDRA://INVOICE?id=inv-42")});
    // The signal still fires for the upper-case link, but the handler does not recognise it, so
    // the selection stays empty.
    EXPECT_FALSE(list->selectedInvoice());
    // Lets background work finish before the app and its store go out of scope.
    app.model().waitForBackgroundWork();
}

// A connected client socket of this process on the primary's socket, or -1.
int connectRaw(const QString& socketPath) {
    // Uses a raw descriptor outside Qt, so each connection costs exactly one descriptor and needs
    // no event loop; the 2 s send timeout limits how long a blocked call on it can wait.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval limit{.tv_sec = 2, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    // Copies at most sizeof sun_path - 1 bytes, so the zeroed last byte always ends the path; a
    // longer path would be cut short.
    std::memcpy(address.sun_path, path.constData(), std::min<std::size_t>(path.size(), sizeof address.sun_path - 1));
    // On failure the descriptor is closed before returning -1, so a refused attempt leaks nothing.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Four bytes, most significant first, the way QDataStream writes a quint32; for example 2 gives 00
// 00 00 02.
QByteArray bigEndian32(quint32 value) {
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Writes each UTF-16 code unit as two bytes, high byte first, and stops at the terminating zero
// without copying it; for example u"ab" gives 00 61 00 62.
QByteArray utf16(const char16_t* text) {
    QByteArray bytes;
    for (; *text; ++text) {
        bytes += char(*text >> 8);
        bytes += char(*text & 0xFF);
    }
    return bytes;
}

TEST(HandOverMessage, ReadsWhatQDataStreamWritesAndRefusesCountsAndLengthsBeyondTheMessage) {
    // The list holds both a null and an empty string, which QDataStream writes differently; the
    // checks below show that the reader keeps that difference.
    const QStringList links{QStringLiteral("ledra://invoice?id=a"), QString(), QStringLiteral(""),
                            QStringLiteral("Grüße")};
    QByteArray written;
    {
        QDataStream stream(&written, QIODevice::WriteOnly);
        stream << links;
    }
    const auto read = readHandOverMessage(written);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, links);
    EXPECT_TRUE(read->at(1).isNull());
    EXPECT_FALSE(read->at(2).isNull());
    // A count of zero is a valid message and yields an empty list, not nullopt.
    EXPECT_EQ(readHandOverMessage(bigEndian32(0)), QStringList{});

    const QByteArray oneString = bigEndian32(2) + utf16(u"ab");
    // Each body must be rejected as a whole, with no partial list. For example, a count of 3 with
    // only eight bytes left cannot fit, because every string needs at least a four-byte length.
    const std::pair<const char*, QByteArray> malformed[] = {
        {"empty", QByteArray()},
        {"count cut short", QByteArray("\0\0", 2)},
        {"huge count, nothing else", bigEndian32(0xFFFFFFFF)},
        {"huge count, one string", bigEndian32(0xFFFFFFF0) + oneString},
        {"count above what four-byte lengths fit", bigEndian32(3) + bigEndian32(0) + bigEndian32(0)},
        {"huge length", bigEndian32(1) + bigEndian32(0xFFFFFFF0) + utf16(u"ab")},
        {"extended length marker", bigEndian32(1) + bigEndian32(0xFFFFFFFE) + QByteArray(8, '\0')},
        {"length beyond the end", bigEndian32(1) + bigEndian32(6) + utf16(u"ab")},
        {"odd length", bigEndian32(1) + bigEndian32(3) + QByteArray("abc")},
        {"second string missing", bigEndian32(2) + oneString},
        {"length cut short", bigEndian32(1) + QByteArray("\0\0", 2)},
    };
    // The case name is printed on failure, so it shows which body was wrongly accepted.
    for (const auto& [name, body] : malformed) {
        EXPECT_EQ(readHandOverMessage(body), std::nullopt) << name;
    }
}

TEST_F(SingleInstanceTest, MalformedMessagesAreRefusedAndTheFirstInstanceGoesOnServing) {
    SingleInstance primary(runtime.path());
    ASSERT_TRUE(primary.becomePrimary());
    QSignalSpy activated(&primary, &SingleInstance::activated);
    // Prefixes the body with its size as a native-endian quint32, the same layout the fake first
    // instance below reads with memcpy.
    auto framed = [](const QByteArray& body) {
        const quint32 size = quint32(body.size());
        return QByteArray(reinterpret_cast<const char*>(&size), sizeof size) + body;
    };
    const QByteArray messages[] = {
        framed(bigEndian32(0xFFFFFFFF)), // eight bytes in all that asked for a list of four billion strings
        framed(bigEndian32(1) + bigEndian32(0xFFFFFFF0)),
        framed(bigEndian32(2) + bigEndian32(2) + utf16(u"ab")),
    };
    // Each bad message is sent on its own connection, and the primary must close that connection
    // without writing anything back.
    for (const QByteArray& message : messages) {
        QLocalSocket client;
        client.connectToServer(primary.socketPath());
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.state() == QLocalSocket::ConnectedState; }, 5000));
        client.write(message);
        EXPECT_TRUE(QTest::qWaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }, 5000))
            << message.toHex().toStdString();
        EXPECT_EQ(client.readAll(), QByteArray()) << "no receipt";
    }
    // No bad message reaches the activated signal.
    EXPECT_EQ(activated.count(), 0);

    // A real second start afterwards still gets through, which shows the primary kept listening
    // after the refusals.
    const auto [status, output] = runLedra({QStringLiteral("ledra://invoice?id=after")});
    EXPECT_EQ(status, 0) << output.toStdString();
    LEDRA_TRY_COMPARE(activated.count(), 1);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toStringList(), QStringList{QStringLiteral("ledra://invoice?id=after")});
}

TEST_F(SingleInstanceTest, AConnectionThatSendsNothingIsClosedAfterAFewSeconds) {
    SingleInstance primary(runtime.path());
    ASSERT_TRUE(primary.becomePrimary());
    QLocalSocket idle;
    idle.connectToServer(primary.socketPath());
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle.state() == QLocalSocket::ConnectedState; }, 5000));
    QElapsedTimer elapsed;
    elapsed.start();
    // The upper bound allows 5 s beyond the timeout, and the lower bound, with 500 ms of slack for
    // timers, shows the connection was not dropped at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return idle.state() == QLocalSocket::UnconnectedState; },
                                SingleInstance::messageTimeoutMs + 5000));
    EXPECT_GE(elapsed.elapsed(), SingleInstance::messageTimeoutMs - 500);
}

// More idle connections than the first instance has file descriptors: it keeps only
// a few of them, so a later start is still answered.
TEST_F(SingleInstanceTest, IdleConnectionsBeyondTheFileLimitLeaveTheFirstInstanceAnswering) {
    // 1100 is more than the 1024 descriptors that prlimit gives the first instance below.
    constexpr int idleConnections = 1100;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // This process needs one descriptor per raw connection, so its soft limit is raised to 4096
    // when the hard limit allows it; otherwise the test is skipped.
    if (saved.rlim_cur < 4096) {
        if (saved.rlim_max < 4096) GTEST_SKIP() << "this test needs 4096 open files, the hard limit is lower";
        rlimit raised = saved;
        raised.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    }

    QProcess first;
    first.setProcessEnvironment(environment());
    first.setProcessChannelMode(QProcess::MergedChannels);
    // prlimit runs the real program with both its soft and hard descriptor limits at 1024.
    first.start(QStringLiteral("prlimit"), {QStringLiteral("--nofile=1024:1024"), QStringLiteral(LEDRA_EXECUTABLE)});
    ASSERT_TRUE(first.waitForStarted(5000));
    const QString socketPath = QDir(runtime.path()).filePath(QStringLiteral("ledra.socket"));
    // The socket file appearing shows that the first instance is listening; on a timeout, its
    // output is printed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socketPath); }, 30000))
        << first.readAll().toStdString();

    std::vector<int> idle;
    int refused = 0;
    QElapsedTimer connecting;
    connecting.start();
    // Stops after 1100 attempts or 60 s. Connections that fail, for example when a blocked connect
    // hits its 2 s timeout, are counted as refused and do not end the loop.
    for (int i = 0; i < idleConnections && connecting.elapsed() < 60000; ++i) {
        const int fd = connectRaw(socketPath);
        if (fd < 0) {
            ++refused;
        } else {
            idle.push_back(fd);
        }
    }
    QElapsedTimer elapsed;
    elapsed.start();
    const auto [status, output] = runLedra({QStringLiteral("ledra://invoice?id=x")});
    // The hand-over time and the refused count are recorded as test properties, not asserted; only
    // the exit code decides the outcome.
    RecordProperty("handOverMilliseconds", int(elapsed.elapsed()));
    RecordProperty("connectionsRefused", refused);
    EXPECT_EQ(status, 0) << output.toStdString();

    for (int fd : idle)
        ::close(fd);
    first.kill();
    first.waitForFinished(10000);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// Qt closes its server when an accept fails for want of a file descriptor; the first
// instance listens again once descriptors are free.
TEST_F(SingleInstanceTest, TheFirstInstanceListensAgainAfterAFailedAccept) {
    SingleInstance primary(runtime.path());
    ASSERT_TRUE(primary.becomePrimary());
    QSignalSpy activated(&primary, &SingleInstance::activated);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // This connection is made before descriptors run out, so it sits waiting for the primary to
    // accept it.
    const int waiting = connectRaw(primary.socketPath());
    ASSERT_GE(waiting, 0);
    rlimit low = saved;
    // The soft limit is capped at 4096, so the loop that fills descriptors ends after a bounded
    // number of opens.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    // Opens /dev/null until open fails, so this process, which is also the primary, has no
    // descriptor left for accept.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    QTest::qWait(300); // the pending connection cannot be accepted
    // Frees the descriptors, restores the limit and drops the waiting connection; only a server
    // that listens again can answer the start below.
    for (int fd : fillers)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ::close(waiting);

    const auto [status, output] = runLedra({QStringLiteral("ledra://invoice?id=again")});
    EXPECT_EQ(status, 0) << output.toStdString();
    LEDRA_TRY_COMPARE(activated.count(), 1);
}

TEST_F(SingleInstanceTest, ALockLeftByADeadProcessIsTakenOver) {
    {
        QFile stale(QDir(runtime.path()).filePath(QStringLiteral("ledra.lock")));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        // The lock file has the layout QLockFile writes (process id, application name, host name).
        // With this machine's host name, the holder is checked on this host, and process 999999 is
        // taken to be dead.
        stale.write("999999\nledra\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    SingleInstance primary(runtime.path());
    EXPECT_TRUE(primary.becomePrimary());
    // The existing socket file shows that the takeover went on to listen.
    EXPECT_TRUE(QFileInfo(primary.socketPath()).exists());
}

TEST_F(SingleInstanceTest, AHandOverGivesUpOnlyWhenNoLiveProcessHoldsTheLockOrTheLimitIsReached) {
    const QStringList links{QStringLiteral("ledra://invoice?id=x")};
    // Tries for at most 1.5 s.
    const HandOverTiming quick{.limit = std::chrono::milliseconds(1500)};
    SingleInstance lonely(runtime.path());
    EXPECT_EQ(lonely.handOver(links, quick), HandOverResult::noFirstInstance) << "no lock at all";

    {
        QFile stale(lonely.lockPath());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("999999\nledra\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(lonely.handOver(links, quick), HandOverResult::noFirstInstance) << "the holder has died";
    // A dead holder ends the attempts well before the 1.5 s limit.
    EXPECT_LT(elapsed.elapsed(), 1000);
    // The stale file is removed so that the QLockFile below can take the lock.
    QFile::remove(lonely.lockPath());

    // A live holder that never listens: tried until the limit.
    QLockFile held(lonely.lockPath());
    // This live process holds the lock but nothing listens on the socket, so handOver keeps
    // trying; the check after it allows 100 ms of slack on the 1500 ms limit.
    ASSERT_TRUE(held.tryLock(0));
    elapsed.restart();
    EXPECT_EQ(lonely.handOver(links, quick), HandOverResult::noAnswer);
    EXPECT_GE(elapsed.elapsed(), 1400);
}

// The runtime folder of the lock and the socket, for each kind of XDG_RUNTIME_DIR: a
// relative or empty value is ignored like an unset one.
TEST_F(SingleInstanceTest, OnlyAnAbsoluteXdgRuntimeDirIsTheRuntimeFolder) {
    // Remembers the variable and whether it was set, so the end of the test can restore it
    // exactly.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    // The fallback for an unset variable has to be an absolute, existing folder, and it is the
    // expected result for the relative and empty cases.
    const QString unset = runtimeFolder();
    ASSERT_TRUE(QDir::isAbsolutePath(unset)) << unset.toStdString();
    EXPECT_TRUE(QFileInfo(unset).isDir());

    QTemporaryDir working;
    const QString savedWorking = QDir::currentPath();
    // The working folder becomes a temporary one containing "run", so a relative value would point
    // at a real folder; the check afterwards requires that nothing was created there.
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    ASSERT_TRUE(QDir(working.path()).mkdir(QStringLiteral("run")));
    const struct {
        const char* what;
        std::optional<QByteArray> value;
        QString folder;
    } cases[] = {
        {"absolute", runtime.path().toUtf8(), runtime.path()},
        {"relative", QByteArray("run"), unset},
        {"relative with a dot", QByteArray("./run"), unset},
        {"empty", QByteArray(), unset},
        {"unset", std::nullopt, unset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.value) {
            qputenv("XDG_RUNTIME_DIR", *c.value);
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
        }
        EXPECT_EQ(runtimeFolder(), c.folder);
        // Built after the variable is set, so its lock and socket paths follow the current value.
        const SingleInstance instance;
        EXPECT_EQ(QFileInfo(instance.lockPath()).absolutePath(), c.folder);
        EXPECT_EQ(QFileInfo(instance.socketPath()).absolutePath(), c.folder);
    }
    EXPECT_TRUE(QDir(working.filePath(QStringLiteral("run"))).isEmpty());
    // Restores the working folder and the variable for the tests that follow.
    QDir::setCurrent(savedWorking);
    if (wasSet) {
        qputenv("XDG_RUNTIME_DIR", saved);
    } else {
        qunsetenv("XDG_RUNTIME_DIR");
    }
}

// A first instance that drops the first connection and then does not accept for 8 s
// (its event loop busy): the later start (the real program) tries again and waits, and
// its link arrives.
TEST_F(SingleInstanceTest, ASecondStartWaitsThroughADroppedConnectionAndABusyFirstInstance) {
    // The test plays the first instance itself: this live process holds the lock and listens on a
    // raw socket at the path the program uses.
    const QString lockPath = QDir(runtime.path()).filePath(QStringLiteral("ledra.lock"));
    const QString socketPath = QDir(runtime.path()).filePath(QStringLiteral("ledra.socket"));
    QLockFile lock(lockPath); // held by this process, which lives
    ASSERT_TRUE(lock.tryLock(0));

    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    // The path must fit in sun_path with room for the terminating zero.
    ASSERT_LT(std::size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 16), 0);

    constexpr auto busy = std::chrono::seconds(8);
    std::atomic<int> dropped = 0;
    QByteArray received;
    // The fake first instance accepts the first connection and closes it without a reply, then
    // accepts nothing for 8 s, so the child has to retry and wait.
    std::thread fake([&] {
        const int first = ::accept(server, nullptr, nullptr);
        if (first >= 0) {
            ::close(first);
            ++dropped;
        }
        std::this_thread::sleep_for(busy);
        // Returns if accept fails, for example after the shutdown below when no second connection
        // came.
        const int next = ::accept(server, nullptr, nullptr);
        if (next < 0) return;
        // The 10 s receive timeout keeps read from blocking forever on a client that stops
        // sending.
        timeval limit{.tv_sec = 10, .tv_usec = 0};
        ::setsockopt(next, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        QByteArray message;
        char buffer[4096];
        while (true) {
            // Reads until the native-endian size prefix and that many following bytes have
            // arrived, or until read reports an error or end of input.
            if (message.size() >= 4) {
                quint32 size = 0;
                std::memcpy(&size, message.constData(), sizeof size);
                if (message.size() >= qsizetype(4 + size)) break;
            }
            const ssize_t n = ::read(next, buffer, sizeof buffer);
            if (n <= 0) break;
            message.append(buffer, qsizetype(n));
        }
        received = message;
        (void)::write(next, "1", 1);
        ::close(next);
    });

    QElapsedTimer elapsed;
    elapsed.start();
    // The timeout is 60 s, well above the 8 s busy period and the child's own retry time.
    const auto [status, output] = runLedra({QStringLiteral("ledra://invoice?id=busy")}, 60000);
    const qint64 waited = elapsed.elapsed();
    ::shutdown(server, SHUT_RDWR);
    fake.join();
    ::close(server);

    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_EQ(dropped, 1);
    EXPECT_GE(waited, 8000) << "it waited for the busy first instance";
    ASSERT_GE(received.size(), 4);
    // mid(4) drops the size prefix, so the body is checked with the same reader the primary uses.
    EXPECT_EQ(readHandOverMessage(received.mid(4)), QStringList{QStringLiteral("ledra://invoice?id=busy")});
}

} // namespace
