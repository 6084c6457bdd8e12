// The output road of a final invoice on real files: a headless Qt WebEngine render,
// the CII XML checked by the validator, the PDF/A-3 read back by poppler, qpdf and
// pikepdf, the archive row in an on-disk database, and the export folder tree.
#include "LedraModel/InvoiceOutput.h"

#include "DocumentChecks.h"

#include "Core/Parties.h"
#include "Platform/Calendar.h"
#include "Platform/Files.h"
#include "Rendering/qt/integration/RenderSupport.h"
#include "Storage/ArchiveStore.h"
#include "Storage/InvoiceRecords.h"
#include "Support/ProcessSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace ledra::app {
namespace {

namespace fs = std::filesystem;
using ledra::testing::awaitTask;
using ledra::testing::runShell;
using ledra::testing::shellQuoted;

const Calendar berlin = Calendar::berlin();

Seller seller(std::string iban = "DE02120300000000202051") {
    return Seller{.name = "Anna Muster",
                  .address = {.lines = {"Weg 2"}, .postalCode = "10115", .city = "Berlin", .countryCode = "DE"},
                  .taxNumber = std::nullopt,
                  .vatId = "DE123456789",
                  .contactEmail = "anna@example.org",
                  .contactPhone = std::nullopt,
                  .iban = std::move(iban),
                  .bic = std::nullopt,
                  .bankName = std::nullopt,
                  .isKleinunternehmer = false};
}

const Buyer buyer{.name = "Acme GmbH",
                  .address = {.lines = {"Hauptstr. 1"}, .postalCode = "80331", .city = "München", .countryCode = "DE"},
                  .vatId = "DE987654321",
                  .buyerReference = std::nullopt,
                  .email = std::nullopt};

class OutputTest : public ::testing::Test {
protected:
    TemporaryDirectory tmp;
    AppDatabase db = AppDatabase::makeOnDisk(tmp.path() / "ledra.sqlite");
    OutputSettings settings{.autosaveEnabled = true,
                            .exportXML = true,
                            .baseFolderPath = "",
                            .pathTokens = {"year", "client", "project", "number"},
                            .defaultTemplateID = std::nullopt};
    std::unique_ptr<InvoiceOutput> output;

    void SetUp() override {
        settings.baseFolderPath = (tmp.path() / "export").string();
        output = std::make_unique<InvoiceOutput>(
            InvoiceOutputOptions{.db = db,
                                 .settings = [this]() { return settings; },
                                 .organizations = {},
                                 .orgName = [](const std::string&) { return std::string("Acme GmbH"); },
                                 .engagementTitles =
                                     []() {
                                         return std::map<std::string, std::string>{{"eng-1", "Relaunch"}};
                                     },
                                 .clock = std::make_shared<FixedClock>(berlin.date(2025, 3, 12, 10)),
                                 .templatesRoot = tmp.path() / "Templates",
                                 .appVersion = "1.2.3",
                                 .homeFolder = tmp.path() / "home",
                                 .calendar = berlin});
    }

    InvoiceRecord addFinal(const std::string& id, const std::string& number, const Seller& sellerSnapshot = seller()) {
        InvoiceRecord invoice;
        invoice.id = id;
        invoice.number = number;
        invoice.state = "final";
        invoice.orgURN = "sarvo:core/org/acme";
        invoice.issueDate = berlin.date(2025, 3, 10, 9);
        invoice.deliveryStart = berlin.date(2025, 2, 1);
        invoice.deliveryEnd = berlin.date(2025, 2, 28);
        invoice.dueDate = berlin.date(2025, 3, 24, 9);
        invoice.buyerSnapshotJSON = encodeJson(buyer);
        invoice.sellerSnapshotJSON = encodeJson(sellerSnapshot);
        invoice.currencyCode = "EUR";
        invoice.netCents = 15000;
        invoice.grossCents = 17850;
        invoice.paymentTermsDays = 14;
        InvoiceLineRecord line;
        line.id = id + "-l1";
        line.invoiceID = id;
        line.position = 1;
        line.origin = "auto";
        line.title = "Beratung";
        line.description = "Konzept und Umsetzung";
        line.quantityMinutes = 90;
        line.unit = "hours";
        line.unitPriceCents = 10000;
        line.taxTreatment = "standard19";
        line.netCents = 15000;
        // Lines go in while the invoice is a draft; the schema freezes a final one.
        db.writer()->write([&](sql::Connection& c) {
            InvoiceRecord asDraft = invoice;
            asDraft.state = "draft";
            asDraft.insert(c);
            line.insert(c);
            c.execute("UPDATE invoice SET state = 'final' WHERE id = ?", {id});
        });
        return invoice;
    }

    std::optional<std::string> pdfPath(const std::string& id) {
        return db.reader()->read([&](sql::Connection& c) { return InvoiceRecord::fetchOne(c, id); })->pdfPath;
    }

    fs::path exported(const std::string& relative) const { return tmp.path() / "export" / relative; }
};

TEST_F(OutputTest, FinalInvoiceIsRenderedEmbeddedArchivedAndExportedOnce) {
    const InvoiceRecord invoice = addFinal("inv-1", "RE-2025-001");
    ASSERT_EQ(awaitTask(output->renderAndArchive(invoice)), std::nullopt);

    const auto entry = ArchiveStore(db).fetch("inv-1");
    ASSERT_TRUE(entry.has_value());
    ASSERT_TRUE(entry->xml.has_value());
    EXPECT_EQ(entry->profile, "zugferd-en16931");
    EXPECT_EQ(entry->templateID, "Ledra Standard");
    EXPECT_EQ(entry->appVersion, "1.2.3");

    // The exported files are the archived bytes, under year / client / number.
    const fs::path pdf = exported("2025/Acme GmbH/RE-2025-001.pdf");
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(readFile(pdf), entry->pdf);
    EXPECT_EQ(readFile(exported("2025/Acme GmbH/RE-2025-001.xml")), *entry->xml);
    EXPECT_EQ(pdfPath("inv-1"), pdf.string());

    const auto sha = runShell("sha256sum " + shellQuoted(pdf.string()));
    EXPECT_EQ(sha.output.substr(0, 64), entry->pdfSHA256);
    const auto xmlSha = runShell("sha256sum " + shellQuoted(exported("2025/Acme GmbH/RE-2025-001.xml").string()));
    EXPECT_EQ(xmlSha.output.substr(0, 64), entry->xmlSHA256);

    ledra::testing::expectFacturXPdf(pdf, "RE-2025-001", tmp.path() / "detached");

    // Write-once: a second call changes nothing and reports nothing.
    fs::remove(pdf);
    EXPECT_EQ(awaitTask(output->renderAndArchive(invoice)), std::nullopt);
    EXPECT_EQ(ArchiveStore(db).fetch("inv-1"), entry);
    EXPECT_FALSE(fs::exists(pdf));
}

// The refusal is said in German with the writer's reason; the plain PDF is archived
// and exported all the same.
TEST_F(OutputTest, DocumentRefusedByTheCIIChecksIsArchivedAsPlainPdf) {
    const InvoiceRecord invoice = addFinal("inv-2", "RE-2025-002", seller(""));
    EXPECT_EQ(awaitTask(output->renderAndArchive(invoice)),
              "Für RE-2025-002 wurde keine E-Rechnung erstellt; das PDF ist ohne XML archiviert. Grund: BR-DE-1: IBAN "
              "(BT-84) fehlt.");
    const auto entry = ArchiveStore(db).fetch("inv-2");
    ASSERT_TRUE(entry.has_value());
    EXPECT_FALSE(entry->xml.has_value());
    EXPECT_TRUE(fs::exists(exported("2025/Acme GmbH/RE-2025-002.pdf")));
    EXPECT_FALSE(fs::exists(exported("2025/Acme GmbH/RE-2025-002.xml")));
    const auto list = runShell("pdfdetach -list " + shellQuoted(exported("2025/Acme GmbH/RE-2025-002.pdf").string()));
    EXPECT_NE(list.output.find("0 embedded files"), std::string::npos) << list.output;
}

TEST_F(OutputTest, ExportSettingsDecideWhereFilesGoAndWhetherAPathIsRecorded) {
    // Automatic export off: archived, no file, no path.
    settings.autosaveEnabled = false;
    ASSERT_EQ(awaitTask(output->renderAndArchive(addFinal("off", "RE-2025-010"))), std::nullopt);
    EXPECT_TRUE(ArchiveStore(db).hasArchive("off"));
    EXPECT_FALSE(fs::exists(tmp.path() / "export"));
    EXPECT_EQ(pdfPath("off"), std::nullopt);
    settings.autosaveEnabled = true;

    // No base folder: refused in German; the archive entry stays, nothing is written
    // relative to the working folder.
    settings.baseFolderPath = "";
    const auto refused = awaitTask(output->renderAndArchive(addFinal("empty", "RE-2025-011")));
    EXPECT_EQ(refused, std::string(OutputTexts::notExportedPrefix) + OutputTexts::exportFolderMissing);
    EXPECT_TRUE(ArchiveStore(db).hasArchive("empty"));
    EXPECT_EQ(pdfPath("empty"), std::nullopt);
    EXPECT_FALSE(fs::exists(fs::current_path() / "2025"));

    // "~" is the home folder; an invoice without issue date has no year folder; an
    // engagement's title is the project folder.
    settings.baseFolderPath = "~/Rechnungen";
    InvoiceRecord undated = addFinal("undated", "RE-2025-012");
    undated.issueDate.reset();
    undated.engagementURN = "sarvo:vamo/engagement/eng-1";
    ASSERT_EQ(awaitTask(output->renderAndArchive(undated)), std::nullopt);
    const fs::path home = tmp.path() / "home/Rechnungen/Acme GmbH/Relaunch/RE-2025-012.pdf";
    EXPECT_TRUE(fs::exists(home));
    EXPECT_EQ(pdfPath("undated"), home.string());

    // An existing pdf_path is not replaced.
    InvoiceRecord recorded = addFinal("recorded", "RE-2025-013");
    db.writer()->write([&](sql::Connection& c) {
        c.execute("UPDATE invoice SET pdf_path = '/elsewhere/x.pdf' WHERE id = 'recorded'");
    });
    ASSERT_EQ(awaitTask(output->renderAndArchive(recorded)), std::nullopt);
    EXPECT_EQ(pdfPath("recorded"), "/elsewhere/x.pdf");
}

// An export that fails after the archive took the documents names the step and its
// folder or file in German, never as a failure of rendering or archiving.
TEST_F(OutputTest, AFailedExportNamesItsStepAndFolder) {
    writeFileAtomically(tmp.path() / "a-file", "x");
    const fs::path longFolder = tmp.path() / "export" / std::string(300, 'a');
    fs::create_directories(tmp.path() / "export/2025/Acme GmbH/RE-2025-032.pdf");
    struct Case {
        const char* name;
        fs::path base;
        std::string number;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a folder name too long", longFolder, "RE-2025-030",
         OutputTexts::exportFolderFailed((longFolder / "2025/Acme GmbH").string(),
                                         "Ein Datei- oder Ordnername ist zu lang.")},
        {"a file where a folder belongs", tmp.path() / "a-file", "RE-2025-031",
         OutputTexts::exportFolderFailed((tmp.path() / "a-file/2025/Acme GmbH").string(),
                                         "Ein Teil des Pfads ist eine Datei, kein Ordner.")},
        {"a folder where the PDF belongs", tmp.path() / "export", "RE-2025-032",
         OutputTexts::exportFileFailed((tmp.path() / "export/2025/Acme GmbH/RE-2025-032.pdf").string(),
                                       "An dieser Stelle liegt ein Ordner.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.baseFolderPath = c.base.string();
        const std::string id = "inv-" + c.number;
        const auto failure = awaitTask(output->renderAndArchive(addFinal(id, c.number)));
        EXPECT_EQ(failure, c.expected);
        EXPECT_TRUE(failure && failure->starts_with("Rechnung festgeschrieben und archiviert, aber nicht exportiert: "));
        EXPECT_TRUE(ArchiveStore(db).hasArchive(id));
        EXPECT_EQ(pdfPath(id), std::nullopt);
    }
}

TEST_F(OutputTest, ExportAllArchivedCountsAndArchiveMissingFillsTheGaps) {
    settings.autosaveEnabled = false;
    const InvoiceRecord archived = addFinal("a", "RE-2025-020");
    const InvoiceRecord missing = addFinal("b", "RE-2025-021");
    InvoiceRecord draft;
    draft.id = "d";
    draft.state = "draft";
    draft.orgURN = "sarvo:core/org/acme";
    ASSERT_EQ(awaitTask(output->renderAndArchive(archived)), std::nullopt);

    // The XML's place is taken by a folder: its write fails, the invoice still counts.
    fs::create_directories(exported("2025/Acme GmbH/RE-2025-020.xml"));
    EXPECT_EQ(output->exportAllArchived({draft, archived, missing}), (ExportCounts{.exported = 1, .failed = 1}));
    EXPECT_EQ(readFile(exported("2025/Acme GmbH/RE-2025-020.pdf")), ArchiveStore(db).fetch("a")->pdf);
    EXPECT_EQ(pdfPath("a"), std::nullopt);

    settings.baseFolderPath = "";
    EXPECT_EQ(output->exportAllArchived({archived}), (ExportCounts{.exported = 0, .failed = 1}));

    // The start-up pass archives the one without entry and leaves the other as it was.
    const auto before = ArchiveStore(db).fetch("a");
    EXPECT_TRUE(awaitTask(output->archiveMissing({})).empty());
    EXPECT_TRUE(ArchiveStore(db).hasArchive("b"));
    EXPECT_EQ(ArchiveStore(db).fetch("a"), before);
}

// The output goes (the program ends) while its start-up pass renders the first of three
// invoices: the pass ends at once with that render's failure and renders nothing more,
// nothing is archived half-way, and the next start's pass archives all three.
TEST_F(OutputTest, DestroyingTheOutputEndsItsPassAfterTheRenderUnderWay) {
    for (const char* id : {"a", "b", "c"}) {
        addFinal(id, std::string("RE-2025-03") + id);
    }
    auto pass = output->archiveMissing({});
    ASSERT_FALSE(pass.isReady());
    output.reset();
    ASSERT_TRUE(pass.isReady());
    const std::vector<std::string> failures = awaitTask(std::move(pass));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("Das PDF wurde nicht fertig erzeugt"), std::string::npos) << failures[0];
    for (const char* id : {"a", "b", "c"}) {
        EXPECT_FALSE(ArchiveStore(db).hasArchive(id)) << id;
    }

    SetUp();
    EXPECT_TRUE(awaitTask(output->archiveMissing({})).empty());
    for (const char* id : {"a", "b", "c"}) {
        EXPECT_TRUE(ArchiveStore(db).hasArchive(id)) << id;
    }
}

TEST_F(OutputTest, APathRecordFinishingAfterTheOutputIsGoneStopsThere) {
    // The writer is held from the moment the export is marked owed, so the path record
    // is still under way when the output goes; it finishes on the writes pool, and its
    // coroutine resumes only afterwards, from the event loop.
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    std::thread holder;
    std::vector<bool> marks;
    bool outputGone = false;
    std::vector<bool> marksAfterwards;
    InvoiceOutputOptions options{.db = db,
                                 .settings = [this]() { return settings; },
                                 .orgName = [](const std::string&) { return std::string("Acme GmbH"); },
                                 .clock = std::make_shared<FixedClock>(berlin.date(2025, 3, 12, 10)),
                                 .templatesRoot = tmp.path() / "Templates",
                                 .homeFolder = tmp.path() / "home",
                                 .calendar = berlin};
    options.setExportPending = [&](const std::string&, bool pending) {
        (outputGone ? marksAfterwards : marks).push_back(pending);
        if (pending && !holder.joinable()) {
            holder = std::thread([&] {
                db.writer()->write([&](sql::Connection&) {
                    std::unique_lock lock(mutex);
                    holding = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return released; });
                });
            });
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return holding; });
        }
    };
    const auto waitFor = [](const std::function<bool()>& done, std::chrono::seconds limit) {
        const QDeadlineTimer deadline(limit);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return done();
    };
    output = std::make_unique<InvoiceOutput>(options);
    const InvoiceRecord invoice = addFinal("inv-1", "RE-2025-001");
    auto archiving = output->renderAndArchive(invoice);
    ASSERT_TRUE(waitFor([&] { return holder.joinable(); }, std::chrono::seconds(120)));
    ASSERT_FALSE(archiving.isReady());
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    holder.join();
    output.reset();
    outputGone = true;

    ASSERT_TRUE(waitFor([&] { return archiving.isReady(); }, std::chrono::seconds(30)));
    EXPECT_EQ(awaitTask(std::move(archiving)), std::nullopt);
    EXPECT_EQ(marks, std::vector<bool>{true});
    EXPECT_TRUE(marksAfterwards.empty()) << "the finished record went on into the output that was gone";
    // The path is recorded; the export stays owed, which the next start makes good.
    EXPECT_EQ(pdfPath("inv-1"), exported("2025/Acme GmbH/RE-2025-001.pdf").string());
}

} // namespace
} // namespace ledra::app
