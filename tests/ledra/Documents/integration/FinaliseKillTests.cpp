// Finalisation survives being killed anywhere: a child program finalises drafts on a
// database file (number, render, archive, export, graph) and is killed with SIGKILL
// at a random moment, thirty times. After every kill the numbers have no gap and no
// duplicate, no final invoice lacks lines, and a restarted model's start-up pass
// leaves every numbered invoice archived exactly once, with an intact entry.
#include "FinaliseRun.h"

#include "Platform/Crypto.h"
#include "Platform/Files.h"
#include "Rendering/qt/integration/RenderSupport.h"
#include "SarvoGraph/Sarvo.h"
#include "Storage/ArchiveStore.h"
#include "Storage/SettingsStore.h"
#include "Support/SellerProfileFixture.h"
#include "Support/SuiteFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The process environment, copied in startChild so the child inherits it with TMPDIR replaced.
extern char** environ;

namespace ledra::app {
namespace {

using ledra::testing::awaitTask;

// Thirty kill rounds; the final check asks that at least a third of them land while the child
// still runs.
constexpr int rounds = 30;

// Starts the child in a process group of its own (its WebEngine helpers die with it).
pid_t startChild(const ledra::testing::FinaliseRunFolder& folder) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // rfind at position 0 tests only for the prefix, so every variable but TMPDIR is kept.
        if (std::string(*entry).rfind("TMPDIR=", 0) != 0) {
            environment.emplace_back(*entry);
        }
    }
    // Render folders of killed children stay inside the test's folder.
    environment.push_back("TMPDIR=" + folder.renderTemp().string());
    // envp points into the strings of environment, which must outlive posix_spawn; both live until
    // the function returns.
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // posix_spawn takes non-const argv, so the program path and folder are held in strings whose
    // buffers are passed.
    std::string program = LEDRA_FINALISE_CHILD;
    std::string root = folder.root.string();
    char* argv[] = {program.data(), root.data(), nullptr};

    // Its chatter goes to a log file beside the database.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string log = (folder.root / "child.log").string();
    // Opened for appending, so each round's output stays after the previous one.
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // stderr is duplicated from the new stdout, so both land in child.log.
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child lead a new group whose id is its pid, which is what kill(-child,
    // ...) addresses.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno; any failure yields -1, which
    // the test's ASSERT_GT catches.
    const int failed = posix_spawn(&pid, program.c_str(), &files, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    return failed == 0 ? pid : -1;
}

// All rounds share one folder: database, container, export folder and render temp persist, so
// numbers and archive rows accumulate over the rounds.
class FinaliseKillTest : public ::testing::Test {
protected:
    TemporaryDirectory tmp;
    // Declared after tmp so the temporary directory exists before its path is used.
    ledra::testing::FinaliseRunFolder folder{.root = tmp.path()};
    // Counts drafts ever created, so ids stay unique across all rounds.
    int nextDraft = 0;

    void SetUp() override {
        std::filesystem::create_directories(folder.renderTemp());
        // The container override is set before the fixture is written so it lands in this test's
        // folder; TearDown clears it.
        graph::SarvoContainer::setOverrideURL(folder.container());
        ledra::testing::SuiteFixtureBuilder().organization("acme", "Acme GmbH").write();

        // A model local to SetUp sets the export folder, turns on XML export and saves a complete
        // seller profile; it is destroyed before the first child starts.
        AppModel model(folder.modelOptions());
        model.storageSettings().setBaseFolderPath(QString::fromStdString(folder.exportFolder().string()));
        model.storageSettings().setExportXML(true);
        SettingsStore(model.db()).saveSellerProfile(ledra::testing::completeSellerProfile());
        // An empty draft the finaliser must always refuse.
        InvoiceRecord empty{.id = "empty", .state = "draft", .orgURN = "sarvo:core/org/acme", .currencyCode = "EUR"};
        // Inserted directly with no lines or amounts; it stays a draft through every round, so
        // every check below must hold with it present.
        model.db().writer()->write([&](sql::Connection& c) { empty.insert(c); });
    }

    void TearDown() override { graph::SarvoContainer::setOverrideURL(std::nullopt); }

    // Keeps three small drafts with one line each waiting.
    void topUpDrafts(const AppDatabase& db) {
        db.writer()->write([&](sql::Connection& c) {
            // The empty draft is left out, so three finalisable drafts wait at each round's start;
            // drafts a killed child left behind count toward the three.
            const int64_t waiting =
                *c.fetchValue<int64_t>("SELECT COUNT(*) FROM invoice WHERE state = 'draft' AND id != 'empty'");
            for (int64_t i = waiting; i < 3; ++i) {
                const std::string id = "draft-" + std::to_string(++nextDraft);
                // One hour at 100,00 € with standard VAT; the header's net matches its single
                // line.
                InvoiceRecord draft{.id = id,
                                    .state = "draft",
                                    .orgURN = "sarvo:core/org/acme",
                                    .currencyCode = "EUR",
                                    .netCents = 10000,
                                    .paymentTermsDays = 14};
                draft.insert(c);
                InvoiceLineRecord line{.id = id + "-1",
                                       .invoiceID = id,
                                       .position = 1,
                                       .origin = "user",
                                       .title = "Beratung",
                                       .quantityMinutes = 60,
                                       .unit = "hours",
                                       .unitPriceCents = 10000,
                                       .taxTreatment = "standard19",
                                       .netCents = 10000};
                line.insert(c);
            }
        });
    }
};

TEST_F(FinaliseKillTest, NumbersStayGaplessAndEveryNumberedInvoiceIsArchivedOnce) {
    // A fresh seed per run, shown through the trace, so a failing sequence of kill times can be
    // replayed.
    const auto seed = static_cast<unsigned>(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The child needs about a second to start and a few hundred milliseconds per invoice.
    // A round whose child ends before its kill shows how long a whole run takes on this
    // machine at this moment: later kills come within that time.
    int killWindowMs = 2500;
    int killedMidway = 0;
    int64_t repaired = 0; // numbered invoices the restart had to archive

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            // Opened in its own scope so the handle is closed before the child opens the file.
            const AppDatabase db = AppDatabase::makeOnDisk(folder.database());
            topUpDrafts(db);
        }
        const auto started = std::chrono::steady_clock::now();
        const pid_t child = startChild(folder);
        ASSERT_GT(child, 0);
        const auto killAt =
            started + std::chrono::milliseconds(std::uniform_int_distribution<int>(0, killWindowMs)(random));
        int status = 0;
        bool ended = false;
        // Polls every 2 ms without blocking, so a child that ends by itself is reaped and noticed
        // before the kill time.
        while (!ended && std::chrono::steady_clock::now() < killAt) {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!ended) {
            ::kill(-child, SIGKILL);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ++killedMidway;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            // 90 % of the measured run, at least 100 ms, never more than before: a run of 1800 ms
            // sets 1620 ms.
            killWindowMs = std::min(killWindowMs, std::max(100, static_cast<int>(took.count()) * 9 / 10));
        }
        // What the child's helpers leave behind in the group goes too.
        ::kill(-child, SIGKILL);

        // The restart: a new model on the same files, with its start-up archive pass.
        AppModel model(folder.modelOptions());
        // Counted before the archive pass: numbered invoices the killed child left without an
        // archive row.
        repaired += model.db().reader()->read([](sql::Connection& c) {
            return *c.fetchValue<int64_t>("SELECT COUNT(*) FROM invoice WHERE number IS NOT NULL AND id NOT IN "
                                          "(SELECT invoice_id FROM final_documents)");
        });
        // The start-up pass is run and awaited before any check reads the database.
        awaitTask([](AppModel& m) -> QCoro::Task<bool> {
            co_await m.archiveMissingDocuments();
            co_return true;
        }(model));
        EXPECT_EQ(model.lastError(), std::nullopt) << model.lastError()->toStdString();

        // Ordered as text; the prefix check and three-digit counter make that the numeric order.
        const auto numbered = model.db().reader()->read([](sql::Connection& c) {
            std::vector<std::pair<std::string, std::string>> rows;
            for (const auto& row : c.fetchAll("SELECT id, number FROM invoice WHERE number IS NOT NULL "
                                              "ORDER BY number")) {
                rows.emplace_back(row.get<std::string>("id"), row.get<std::string>("number"));
            }
            return rows;
        });
        for (std::size_t i = 0; i < numbered.size(); ++i) {
            const std::string& number = numbered[i].second;
            ASSERT_GE(number.size(), 4u);
            // The i-th number must end in i+1 as three digits, e.g. …-004 at index 3, so a gap or
            // duplicate breaks the run; its prefix must equal the first number's.
            EXPECT_EQ(std::stoi(number.substr(number.size() - 3)), static_cast<int>(i + 1)) << number;
            EXPECT_EQ(number.substr(0, number.size() - 3), numbered[0].second.substr(0, number.size() - 3));
        }
        const auto counts = model.db().reader()->read([](sql::Connection& c) {
            // Final invoices without lines, rows whose draft state and missing number disagree,
            // archive rows of numbered invoices, and all archive rows.
            return std::array<int64_t, 4>{
                *c.fetchValue<int64_t>("SELECT COUNT(*) FROM invoice i WHERE i.state != 'draft' AND NOT EXISTS "
                                       "(SELECT 1 FROM invoice_line l WHERE l.invoice_id = i.id)"),
                *c.fetchValue<int64_t>("SELECT COUNT(*) FROM invoice WHERE (state = 'draft') != (number IS NULL)"),
                *c.fetchValue<int64_t>("SELECT COUNT(*) FROM final_documents d JOIN invoice i ON i.id = d.invoice_id "
                                       "WHERE i.number IS NOT NULL"),
                *c.fetchValue<int64_t>("SELECT COUNT(*) FROM final_documents"),
            };
        });
        EXPECT_EQ(counts[0], 0) << "a final invoice without lines";
        EXPECT_EQ(counts[1], 0) << "a number on a draft or a final invoice without number";
        EXPECT_EQ(counts[2], static_cast<int64_t>(numbered.size())) << "a numbered invoice without archive entry";
        // Equal to counts[2] only if every archive row belongs to a numbered invoice.
        EXPECT_EQ(counts[3], counts[2]) << "an archive entry of an invoice without number";
        for (const auto& [id, number] : numbered) {
            const auto entry = ArchiveStore(model.db()).fetch(id);
            ASSERT_TRUE(entry.has_value()) << number;
            // Each entry must start like a PDF and match the SHA-256 stored with it, so a torn
            // write is caught.
            EXPECT_EQ(entry->pdf.substr(0, 5), "%PDF-") << number;
            EXPECT_EQ(sha256Hex(entry->pdf), entry->pdfSHA256) << number;
        }
        // Background work ends before the model is destroyed at the end of the round.
        model.waitForBackgroundWork();
        // Later rounds would build on a broken state, so the first failing round ends the loop.
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    // Opened after the loop, when no model or child holds the file.
    const auto numberedTotal = AppDatabase::makeOnDisk(folder.database()).reader()->read([](sql::Connection& c) {
        return *c.fetchValue<int64_t>("SELECT COUNT(*) FROM invoice WHERE number IS NOT NULL");
    });
    std::printf("finalise under kill: %d of %d rounds killed midway, %lld invoices numbered, %lld archived by "
                "the restart\n",
                killedMidway, rounds, static_cast<long long>(numberedTotal), static_cast<long long>(repaired));
    // A third of the rounds, ten of thirty, must have been cut short.
    EXPECT_GE(killedMidway, rounds / 3) << "too few kills landed while the child worked";
    // At least one invoice got a number over all rounds.
    EXPECT_GT(numberedTotal, 0);
}

} // namespace
} // namespace ledra::app
