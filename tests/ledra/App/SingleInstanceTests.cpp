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

#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace ledra;
using namespace ledra::app;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    QTemporaryDir runtime;
    QTemporaryDir data;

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
    std::pair<int, QString> runLedra(const QStringList& arguments) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(LEDRA_EXECUTABLE), arguments);
        EXPECT_TRUE(process.waitForStarted(5000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            return {-1, QString::fromUtf8(process.readAll())};
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAll())};
    }
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsLinkToTheFirstAndExitsZero) {
    SingleInstance primary(runtime.path());
    ASSERT_TRUE(primary.becomePrimary());
    SingleInstance other(runtime.path());
    EXPECT_FALSE(other.becomePrimary()) << "the lock is held";

    LedraApp app(LedraAppOptions{.model = {
                                     .settingsFile = data.filePath(QStringLiteral("ledra.ini")),
                                     .suiteSettingsFile = data.filePath(QStringLiteral("sarvo.ini")),
                                     .databaseFile = std::filesystem::path(data.path().toStdString()) / "ledra.sqlite",
                                 }});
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
    QCoro::waitFor(app.model().refresh());

    QObject::connect(&primary, &SingleInstance::activated, &app, [&app](const QStringList& links) {
        for (const QString& link : links)
            app.handleIncomingLink(link);
        app.raiseMainWindow();
    });
    MainWindow* window = app.openMainWindow();
    window->content()->setSelection(NavItem::invoices);
    auto* list = qobject_cast<InvoicesView*>(window->content()->detail());
    ASSERT_NE(list, nullptr);

    QSignalSpy activated(&primary, &SingleInstance::activated);
    const auto [status, output] = runLedra({QStringLiteral("ledra://invoice?id=inv-42")});
    EXPECT_EQ(status, 0) << output.toStdString();
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toStringList(), QStringList{QStringLiteral("ledra://invoice?id=inv-42")})
        << "the raw text arrives";
    ASSERT_TRUE(list->selectedInvoice());
    EXPECT_EQ(list->selectedInvoice()->id, "inv-42");
    EXPECT_NE(list->detailSheet(), nullptr);
    list->clearSelection();

    // The raw text keeps the letter case that a QUrl would lose: ignored by the handler.
    const auto [again, againOutput] = runLedra({QStringLiteral("LEDRA://INVOICE?id=inv-42")});
    EXPECT_EQ(again, 0) << againOutput.toStdString();
    ASSERT_EQ(activated.count(), 2);
    EXPECT_EQ(activated.at(1).at(0).toStringList(), QStringList{QStringLiteral("LEDRA://INVOICE?id=inv-42")});
    EXPECT_FALSE(list->selectedInvoice());
    app.model().waitForBackgroundWork();
}

TEST_F(SingleInstanceTest, ALockLeftByADeadProcessIsTakenOver) {
    {
        QFile stale(QDir(runtime.path()).filePath(QStringLiteral("ledra.lock")));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("999999\nledra\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    SingleInstance primary(runtime.path());
    EXPECT_TRUE(primary.becomePrimary());
    EXPECT_TRUE(QFileInfo(primary.socketPath()).exists());
}

TEST_F(SingleInstanceTest, HandOverWithoutARunningInstanceFails) {
    SingleInstance lonely(runtime.path());
    EXPECT_FALSE(lonely.handOver({QStringLiteral("ledra://invoice?id=x")}, 300));
}

} // namespace
