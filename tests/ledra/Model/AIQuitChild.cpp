// The child program of the quit-during-AI test: creates the model over a temporary
// database, starts a line description against a backend that never answers, waits
// until the backend has the request, releases the model and ends like the desktop
// program does (the application object last).
//
//   LedraAIQuitChild <root> claude
//   LedraAIQuitChild <root> ollama <base URL>
//
// <root>/started appears when the backend has the request (the fake writes it).
#include "LedraModel/AppModel.h"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

using namespace ledra;
using namespace ledra::app;
namespace fs = std::filesystem;

namespace {

class EmptySuite final : public SuiteAccess {
public:
    std::vector<OrgOption> organizations() const override { return {}; }
    std::vector<EngagementOption> engagements(bool) const override { return {}; }
    std::map<std::string, std::string> engagementTitles() const override { return {}; }
    TimeEntryQueryResult timeEntries() const override { return {}; }
    void refreshDrafts(const AppDatabase&, std::stop_token) const override {}
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROOT claude|ollama [BASE-URL]\n", argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    const fs::path root = argv[1];
    const std::string backend = argv[2];
    {
        AppModel model(AppModelOptions{
            .settingsFile = QString::fromStdString((root / "ledra.ini").string()),
            .databaseFile = root / "data/ledra.sqlite",
            .suite = std::make_shared<EmptySuite>(),
            .makeFollower = [](std::function<void()>) { return std::unique_ptr<GraphFollower>(); },
        });
        if (backend == "claude") {
            model.aiSettings().setBackend(AIBackend::claudeCode);
        } else {
            model.aiSettings().setBackend(AIBackend::ollama);
            model.aiSettings().setOllamaBaseURL(QString::fromUtf8(argc > 3 ? argv[3] : ""));
            model.aiSettings().setOllamaModel(QStringLiteral("test-model"));
        }
        model.db().writer()->write([](sql::Connection& connection) {
            InvoiceRecord{.id = "inv-1", .state = "draft", .orgURN = "sarvo:core/org/acme", .currencyCode = "EUR"}
                .insert(connection);
            InvoiceLineRecord{.id = "a1",
                              .invoiceID = "inv-1",
                              .position = 1,
                              .origin = "auto",
                              .description = "Beratung",
                              .quantityMinutes = 60,
                              .unit = "hours",
                              .unitPriceCents = 10000,
                              .taxTreatment = "standard19",
                              .netCents = 10000}
                .insert(connection);
        });
        QCoro::waitFor(model.loadLines(QStringLiteral("inv-1")));

        auto request = model.suggestDescriptions(QStringLiteral("inv-1"));
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(root / "started")) {
            if (std::chrono::steady_clock::now() > giveUp) {
                std::fprintf(stderr, "the backend never got the request\n");
                return 3;
            }
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("released\n");
        std::fflush(stdout);
    }
    return 0;
}
