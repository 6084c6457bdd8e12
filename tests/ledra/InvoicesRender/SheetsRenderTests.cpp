// The invoice preview and export sheets over a model on real files: a headless Qt
// WebEngine render shown with Qt PDF, the archived PDF/A-3 and the XRechnung XML
// saved through an injected save dialog and checked with poppler and the CII validator.
#include "Invoices/ExportSheet.h"
#include "Invoices/PDFPreviewSheet.h"

#include "Core/Parties.h"
#include "InvoiceXML/CIIWriter.h"
#include "LedraModel/ModelTexts.h"
#include "LedraModel/AppModel.h"
#include "Platform/Calendar.h"
#include "Platform/Files.h"
#include "Rendering/PDFRenderError.h"
#include "Rendering/TemplateLibrary.h"
#include "Rendering/qt/integration/RenderSupport.h"
#include "Storage/ArchiveStore.h"
#include "Storage/BillingRuleStore.h"
#include "Storage/SettingsStore.h"
#include "Support/ProcessSupport.h"
#include "Support/SuiteFixture.h"
#include "Support/SuiteModelOptions.h"
#include "Support/WidgetTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPdfDocument>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace ledra {
namespace {

namespace fs = std::filesystem;
using app::AppModel;
using app::AppModelOptions;
using ledra::testing::awaitTask;
using ledra::testing::runShell;
using ledra::testing::shellQuoted;

// Every date in the fixture and the invoices is built through this calendar, so issue, delivery
// and due dates and the model's fixed clock all use the same zone.
const Calendar berlin = Calendar::berlin();
// Path to the CII validator script, taken relative to the source tree; validate() runs it on each
// saved or extracted XML file.
const std::string validator = LEDRA_SOURCE_DIR "/../shared/validators/validate-cii";

// Seller snapshot for final invoices; the IBAN is a parameter so a case can pass an empty string
// and hit the sheet's missing-IBAN rule.
Seller seller(std::string iban = "DE02120300000000202051") {
    return Seller{.name = "Anna Muster",
                  .address = {.lines = {"Weg 2"}, .postalCode = "10115", .city = "Berlin", .countryCode = "DE"},
                  .taxNumber = std::nullopt,
                  .vatId = "DE123456789",
                  .contactEmail = "anna@example.org",
                  .contactPhone = "+49 30 1234567",
                  .iban = std::move(iban),
                  .bic = std::nullopt,
                  .bankName = std::nullopt,
                  .isKleinunternehmer = false};
}

// Buyer snapshot whose reference and e-mail can each be set to nullopt, which the XRechnung
// failure cases use to reach the sheet's two missing-buyer-data texts.
Buyer buyer(std::optional<std::string> reference = "04011000-12345-67",
            std::optional<std::string> email = "rechnung@acme.example") {
    return Buyer{.name = "Acme GmbH",
                 .address = {.lines = {"Hauptstr. 1"}, .postalCode = "80331", .city = "München", .countryCode = "DE"},
                 .vatId = "DE987654321",
                 .buyerReference = std::move(reference),
                 .email = std::move(email)};
}

// Non-white pixels of a rendered page.
int inkedPixels(const QImage& image) {
    // A pixel counts as ink when its gray value is below 200 of 255; the preview test asks for
    // more than 1000 such pixels so a blank or near-blank page fails.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 200) ++count;
    return count;
}

// Fixture that gives each test its own model on the suite folder, a redirected user data home for
// templates, a saved seller profile and an empty "out" folder for exports.
class SheetsTest : public ledra::testing::SuiteContainerTest {
protected:
    // Created in SetUp and reset in TearDown after background work has finished, so the model
    // never outlives the folder it writes to.
    std::unique_ptr<AppModel> model;
    // The caller's XDG_DATA_HOME, or nullopt when it was unset, so TearDown can put the
    // environment back exactly.
    std::optional<std::string> oldDataHome;

    void SetUp() override {
        SuiteContainerTest::SetUp();
        // Captured before setenv overwrites it; the pointer from getenv would not survive the
        // overwrite, so it is copied into a string.
        if (const char* home = std::getenv("XDG_DATA_HOME")) oldDataHome = home;
        // The template library reads the user templates from here.
        ::setenv("XDG_DATA_HOME", (folder.path() / "data-home").c_str(), 1);
        // The fixed clock pins "now" to one moment after the invoices' issue date, so anything the
        // model derives from the current time is the same on every run.
        model = std::make_unique<AppModel>(ledra::testing::suiteModelOptions(
            folder.path(), std::make_shared<FixedClock>(berlin.date(2025, 3, 12, 10))));
        model->storageSettings().setAutosaveEnabled(false);
        // The stored profile carries the same name, address, VAT ID, e-mail and IBAN as seller();
        // the draft case drops its table to make the preview fail, and the Kleinunternehmer test
        // edits it.
        SellerProfileRecord profile;
        profile.name = "Anna Muster";
        profile.addressJSON = R"({"lines":["Weg 2"],"postalCode":"10115","city":"Berlin","countryCode":"DE"})";
        profile.vatId = "DE123456789";
        profile.contactEmail = "anna@example.org";
        profile.iban = "DE02120300000000202051";
        SettingsStore(model->db()).saveSellerProfile(profile);
        // Exports aim into this folder; the failure tests check it is still empty afterwards.
        fs::create_directories(folder.path() / "out");
    }

    // Order matters here: background work is awaited before the model is destroyed, and the
    // environment is restored before the base fixture tears down the folder setup.
    void TearDown() override {
        // Pending renders or archiving would otherwise still touch the database while the model
        // goes away.
        model->waitForBackgroundWork();
        model.reset();
        if (oldDataHome)
            ::setenv("XDG_DATA_HOME", oldDataHome->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        SuiteContainerTest::TearDown();
    }

    // A finished invoice with one line of 1.5 h at 100 €, with buyer and seller snapshots.
    InvoiceRecord addInvoice(const std::string& id, std::optional<std::string> number, const Buyer& buyerSnapshot,
                             const Seller& sellerSnapshot, const std::string& state = "final") {
        // Totals follow the single line: 90 minutes at 10000 cents per hour is 15000 cents net,
        // and 19 % on top gives 17850 cents gross.
        InvoiceRecord invoice;
        invoice.id = id;
        invoice.number = std::move(number);
        invoice.state = state;
        invoice.orgURN = "sarvo:core/org/acme";
        invoice.issueDate = berlin.date(2025, 3, 10, 9);
        invoice.deliveryStart = berlin.date(2025, 2, 1);
        invoice.deliveryEnd = berlin.date(2025, 2, 28);
        invoice.dueDate = berlin.date(2025, 3, 24, 9);
        // Drafts get no snapshots; for them the preview reads the seller profile, which is why the
        // draft case can fail by dropping seller_profile.
        if (state != "draft") {
            invoice.buyerSnapshotJSON = encodeJson(buyerSnapshot);
            invoice.sellerSnapshotJSON = encodeJson(sellerSnapshot);
        }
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
        model->db().writer()->write([&](sql::Connection& c) {
            // The row is inserted as a draft even for a final invoice, the line is added, and only
            // then is the state raised, all in one write.
            InvoiceRecord asDraft = invoice;
            asDraft.state = "draft";
            asDraft.insert(c);
            line.insert(c);
            // Skipped for drafts, which already hold their final state after the insert.
            if (state != "draft") c.execute("UPDATE invoice SET state = ? WHERE id = ?", {state, id});
        });
        // Returns the record with the requested state, not the draft copy that was inserted.
        return invoice;
    }

    InvoiceRecord addFinal(const std::string& id, const std::string& number, const Buyer& b = buyer(),
                           const Seller& s = seller()) {
        return addInvoice(id, number, b, s);
    }

    // Reads the lines back from the store, so the sheets get what the database holds, not the
    // local record built in addInvoice.
    std::vector<InvoiceLineRecord> lines(const InvoiceRecord& invoice) const {
        return model->invoiceStore().fetchLines(invoice.id);
    }

    // Empty string on success so tests can compare with ""; otherwise the exit status and the
    // validator's output, which then appear in the failure message.
    std::string validate(const fs::path& xml, bool xrechnung) const {
        const auto result =
            runShell(shellQuoted(validator) + " " + shellQuoted(xml.string()) + (xrechnung ? " --xrechnung" : ""));
        return result.status == 0 ? std::string() : "status " + std::to_string(result.status) + ": " + result.output;
    }
};

// ---- the preview

bool waitForRender(PDFPreviewSheet& sheet) {
    // Waits up to two minutes for renderEnded; returns false when the signal does not come in that
    // time.
    QSignalSpy ended(&sheet, &PDFPreviewSheet::renderEnded);
    return ended.wait(120000);
}

// Covers the whole preview path: idle text before show, "Rendern…" while rendering, then PDF bytes
// shown in the view and holding the invoice's number and line text.
TEST_F(SheetsTest, PreviewRendersTheRowsAsAPdfPageAndShowsIt) {
    const InvoiceRecord invoice = addFinal("inv-1", "RE-2025-001");
    PDFPreviewSheet sheet(*model, invoice, lines(invoice), std::nullopt);
    // Rendering starts only on show(), so a freshly built sheet still reports that no preview is
    // available.
    EXPECT_EQ(sheet.statusText(), QString("Keine Vorschau verfügbar"));
    sheet.resize(620, 760);
    sheet.show();
    EXPECT_EQ(sheet.display(), PDFPreviewSheet::Display::rendering);
    EXPECT_EQ(sheet.statusText(), QString("Rendern…"));

    ASSERT_TRUE(waitForRender(sheet));
    ASSERT_EQ(sheet.display(), PDFPreviewSheet::Display::shown) << sheet.statusText().toStdString();
    ASSERT_TRUE(sheet.pdfData().has_value());
    EXPECT_TRUE(sheet.pdfData()->startsWith("%PDF"));

    QPdfDocument* document = sheet.pdfView().document();
    ASSERT_NE(document, nullptr);
    EXPECT_GE(document->pageCount(), 1);
    // 595 by 842 is an A4 page at 72 dots per inch, large enough for the ink count to be
    // meaningful.
    const QImage page = document->render(0, QSize(595, 842));
    EXPECT_GT(inkedPixels(page), 1000);

    // The preview is rendered from the rows, with the invoice's own number; nothing archived.
    const fs::path pdf = folder.path() / "preview.pdf";
    // pdftotext needs a file, so the preview bytes are written out first.
    writeFileAtomically(pdf, std::string(sheet.pdfData()->constData(), sheet.pdfData()->size()));
    // "-l 1" limits extraction to the first page and "-" sends the text to standard output.
    const auto text = runShell("pdftotext -l 1 " + shellQuoted(pdf.string()) + " -");
    EXPECT_NE(text.output.find("RE-2025-001"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Konzept und Umsetzung"), std::string::npos) << text.output;
    // A preview must not write to the archive.
    EXPECT_FALSE(ArchiveStore(model->db()).hasArchive("inv-1"));

    // A short wait lets the shown page paint before the screenshot is taken.
    QTest::qWait(100);
    test::saveScreenshot(sheet, "PDFPreviewSheet");

    // Bytes that are no PDF leave the view empty without failing.
    sheet.pdfView().setData(QByteArray("no pdf"));
    EXPECT_EQ(sheet.pdfView().document(), nullptr);
}

// Template choice has three levels: an existing picked template, then an existing default, then
// the built-in one, with missing template folders skipped.
TEST_F(SheetsTest, PreviewUsesThePickedTemplateElseTheDefaultElseTheBuiltIn) {
    // Two user templates, each marked with a text of its own.
    const TemplateLibrary library;
    const auto makeTemplate = [&](const std::string& name, const std::string& marker) {
        // Each template is a copy of "ledra-standard", and a marker paragraph is inserted just
        // before "</body>" (7 characters) so the rendered text shows which template was used.
        const std::string id = library.duplicate("ledra-standard", name);
        const fs::path html = library.userTemplatesRoot() / id / "template.html";
        std::string page = readFile(html);
        page.replace(page.find("</body>"), 7, "<p>" + marker + "</p></body>");
        writeFileAtomically(html, page);
        return QString::fromStdString(id);
    };
    const QString picked = makeTemplate("Gewählt", "MarkeGewaehlt");
    // Both templates live under the redirected data home set in SetUp, so the library finds them
    // there.
    const QString standard = makeTemplate("Vorgabe", "MarkeVorgabe");
    const InvoiceRecord invoice = addFinal("inv-1", "RE-2025-001");

    struct Case {
        const char* name;
        std::optional<QString> templateID;
        std::optional<QString> defaultID;
        const char* marker; // nothing: the built-in template
    };
    // "geloescht" and "auch-weg" are IDs with no folder, so they test the fall-back when a picked
    // or default template is missing.
    const std::vector<Case> cases = {
        {"picked wins", picked, standard, "MarkeGewaehlt"},
        {"none: the default", std::nullopt, standard, "MarkeVorgabe"},
        {"deleted folder: the default", QString("geloescht"), standard, "MarkeVorgabe"},
        {"no usable default: built-in", QString("geloescht"), QString("auch-weg"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The default is set before each sheet is built, since the sheet resolves the template
        // when it renders.
        model->templateSettings().setDefaultTemplateID(c.defaultID);
        PDFPreviewSheet sheet(*model, invoice, lines(invoice), c.templateID);
        sheet.show();
        ASSERT_TRUE(waitForRender(sheet));
        ASSERT_EQ(sheet.display(), PDFPreviewSheet::Display::shown) << sheet.statusText().toStdString();
        const fs::path pdf = folder.path() / "preview.pdf";
        writeFileAtomically(pdf, std::string(sheet.pdfData()->constData(), sheet.pdfData()->size()));
        const std::string text = runShell("pdftotext " + shellQuoted(pdf.string()) + " -").output;
        for (const char* marker : {"MarkeGewaehlt", "MarkeVorgabe"}) {
            // A marker must appear only when the case names it; with a null marker neither may
            // appear, which proves the built-in template was used.
            const bool expected = c.marker != nullptr && std::string(c.marker) == marker;
            EXPECT_EQ(text.find(marker) != std::string::npos, expected) << marker;
        }
        // Whatever template is used, the invoice number must still be rendered.
        EXPECT_NE(text.find("RE-2025-001"), std::string::npos);
    }
}

// Both failure kinds end with display "failed", a status that starts with "Fehler: " followed by
// the error text, and no PDF data.
TEST_F(SheetsTest, PreviewFailuresShowFehlerAndTheErrorText) {
    // The renderer's time limit passes.
    {
        const InvoiceRecord invoice = addFinal("inv-1", "RE-2025-001");
        PDFPreviewSheet sheet(*model, invoice, lines(invoice), std::nullopt);
        // With a 1 ms limit either the watchdog or the readiness timeout can fire first, so both
        // descriptions are accepted.
        sheet.setRenderTimeout(std::chrono::milliseconds(1));
        sheet.show();
        ASSERT_TRUE(waitForRender(sheet));
        EXPECT_EQ(sheet.display(), PDFPreviewSheet::Display::failed);
        EXPECT_THAT(sheet.statusText().toStdString(),
                    ::testing::AnyOf("Fehler: " + PDFRenderError::watchdogTimeout().description(),
                                     "Fehler: " + PDFRenderError::readinessTimeout().description()));
        EXPECT_FALSE(sheet.pdfData().has_value());
    }
    // The seller profile of a draft cannot be read.
    {
        const InvoiceRecord draft = addInvoice("draft-1", std::nullopt, buyer(), seller(), "draft");
        // The table is dropped after the draft is inserted, so only the seller-profile read during
        // the preview fails.
        model->db().writer()->write([](sql::Connection& c) { c.execute("DROP TABLE seller_profile"); });
        PDFPreviewSheet sheet(*model, draft, lines(draft), std::nullopt);
        sheet.show();
        // The failure may already be reported inside show(), before any render starts, so the test
        // waits only when the sheet is still rendering.
        if (sheet.isRendering()) {
            ASSERT_TRUE(waitForRender(sheet));
        }
        EXPECT_EQ(sheet.display(), PDFPreviewSheet::Display::failed);
        EXPECT_TRUE(sheet.statusText().startsWith("Fehler: ")) << sheet.statusText().toStdString();
        EXPECT_THAT(sheet.statusText().toStdString(), ::testing::HasSubstr("seller_profile"));
        EXPECT_FALSE(sheet.pdfData().has_value());
    }
}

TEST_F(SheetsTest, PreviewWorkingFilesArePrivateAndGoWhenTheSheetCloses) {
    // The preview's working folders are looked for under this root, by the "ledra-" name prefix.
    ledra::testing::ScopedTemporaryRoot root;
    const auto ledraFolders = [&]() {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(root.path()))
            if (entry.path().filename().string().rfind("ledra-", 0) == 0) found.push_back(entry.path());
        return found;
    };
    const InvoiceRecord invoice = addFinal("inv-1", "RE-2025-001");
    PDFPreviewSheet sheet(*model, invoice, lines(invoice), std::nullopt);
    QSignalSpy ended(&sheet, &PDFPreviewSheet::renderEnded);

    // While rendering: one private folder holding the page.
    sheet.show();
    ASSERT_TRUE(sheet.isRendering());
    const auto during = ledraFolders();
    // Exactly one working folder exists during a single render.
    ASSERT_EQ(during.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(during[0].c_str(), &info), 0);
    // Only the owner may read, write or enter the folder (mode 0700).
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::is_empty(during[0]));

    // Closing during "Rendern…" closes at once and leaves nothing behind.
    sheet.reject();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_TRUE(ledraFolders().empty());
    EXPECT_EQ(sheet.statusText(), QString("Keine Vorschau verfügbar"));
    // The wait of 1.5 s checks that nothing comes back later: no folder reappears and renderEnded
    // never fires for the cancelled render.
    QTest::qWait(1500);
    EXPECT_TRUE(ledraFolders().empty());
    EXPECT_EQ(ended.count(), 0);
    EXPECT_FALSE(sheet.pdfData().has_value());

    // Reopening renders again; afterwards the working folder is gone as well.
    sheet.show();
    ASSERT_TRUE(ended.wait(120000));
    EXPECT_EQ(sheet.display(), PDFPreviewSheet::Display::shown);
    EXPECT_TRUE(ledraFolders().empty());
}

// ---- the export

// Records what the sheet asks and answers with the prepared path (none: cancel).
struct FakeSavePanel {
    // Each call appends the proposed file name and the filter, so tests can count the dialogs and
    // check what was offered.
    std::vector<std::pair<QString, QString>> asked; // proposed name, filter
    // Returned as the chosen path; nullopt acts like a cancelled dialog.
    std::optional<QString> answer;

    ExportSheet::SavePanel panel() {
        // The lambda captures this, so the FakeSavePanel must stay alive as long as a sheet may
        // open its dialog.
        return [this](QWidget*, const QString& name, const QString& filter) {
            asked.emplace_back(name, filter);
            return answer;
        };
    }
};

// With an archived PDF, the PDF button saves the archived bytes unchanged and the XRechnung button
// builds XML from the stored rows; both results pass the validator.
TEST_F(SheetsTest, ExportSavesTheArchivedPdfAndAValidXRechnung) {
    const InvoiceRecord invoice = addFinal("inv-1", "RE-2025-001");
    // awaitTask runs the coroutine to completion, so the archive entry exists before the sheet is
    // built.
    awaitTask([&]() -> QCoro::Task<bool> {
        co_await model->renderAndArchive(invoice);
        co_return true;
    }());
    const auto entry = ArchiveStore(model->db()).fetch("inv-1");
    ASSERT_TRUE(entry.has_value()) << model->lastError().value_or("").toStdString();

    ExportSheet sheet(*model, invoice);
    FakeSavePanel save;
    sheet.setSavePanel(save.panel());
    sheet.resize(400, 220);
    sheet.show();
    // "zugferd" is the format key shown when no billing rule sets another one.
    EXPECT_EQ(sheet.formatText(), QString("Format: zugferd"));
    EXPECT_EQ(sheet.pdfButton().text(), QString("ZUGFeRD-PDF speichern…"));
    EXPECT_EQ(sheet.xrechnungButton().text(), QString("XRechnung (.xml) speichern…"));

    // The archived bytes, unchanged, with their embedded factur-x.xml valid.
    const fs::path pdf = folder.path() / "out/Rechnung.pdf";
    save.answer = QString::fromStdString(pdf.string());
    QTest::mouseClick(&sheet.pdfButton(), Qt::LeftButton);
    ASSERT_EQ(save.asked.size(), 1u);
    // The proposed file name is the invoice number plus ".pdf".
    EXPECT_EQ(save.asked[0].first, QString("RE-2025-001.pdf"));
    EXPECT_THAT(save.asked[0].second.toStdString(), ::testing::HasSubstr("*.pdf"));
    EXPECT_EQ(sheet.pdfMessage(), std::nullopt);
    ASSERT_TRUE(fs::exists(pdf));
    // Byte-for-byte the archived PDF: the export copies it and does not render it again.
    EXPECT_EQ(readFile(pdf), entry->pdf);
    const fs::path detached = folder.path() / "detached";
    fs::create_directories(detached);
    // pdfdetach extracts every embedded file into the folder; the ZUGFeRD XML must be among them
    // as factur-x.xml.
    ASSERT_EQ(
        runShell("pdfdetach -saveall -o " + shellQuoted(detached.string()) + " " + shellQuoted(pdf.string())).status,
        0);
    ASSERT_TRUE(fs::exists(detached / "factur-x.xml"));
    // The embedded XML is checked against the base CII rules only, without the XRechnung set.
    EXPECT_EQ(validate(detached / "factur-x.xml", false), "");

    // The XRechnung built from the stored rows passes the XRechnung rules.
    const fs::path xml = folder.path() / "out/Rechnung.xml";
    save.answer = QString::fromStdString(xml.string());
    QTest::mouseClick(&sheet.xrechnungButton(), Qt::LeftButton);
    ASSERT_EQ(save.asked.size(), 2u);
    // The XRechnung gets its own name, the invoice number plus "-xrechnung.xml".
    EXPECT_EQ(save.asked[1].first, QString("RE-2025-001-xrechnung.xml"));
    EXPECT_THAT(save.asked[1].second.toStdString(), ::testing::HasSubstr("*.xml"));
    EXPECT_EQ(sheet.xrechnungError(), std::nullopt);
    ASSERT_TRUE(fs::exists(xml));
    EXPECT_EQ(validate(xml, true), "");
    // Both buttons stay enabled after successful saves, so the user can save again.
    EXPECT_TRUE(sheet.pdfButton().isEnabled());
    EXPECT_TRUE(sheet.xrechnungButton().isEnabled());
    test::saveScreenshot(sheet, "ExportSheet");

    // The format line shows the stored key, whatever it is; both buttons stay.
    BillingRuleRecord rule = BillingRuleRecord::defaultRule("sarvo:core/org/acme");
    rule.exportFormat = "xrechnung";
    BillingRuleStore(model->db()).save(rule);
    ExportSheet other(*model, invoice);
    EXPECT_EQ(other.formatText(), QString("Format: xrechnung"));
}

// Without an archive the PDF button does not open the dialog; it shows a message and an archive
// offer, and once archiving ends the dialog opens by itself and the new archive is saved.
TEST_F(SheetsTest, ExportOffersToArchiveAMissingPdfThenSavesIt) {
    const InvoiceRecord invoice = addFinal("inv-1", "RE-2025-001");
    ExportSheet sheet(*model, invoice);
    FakeSavePanel save;
    const fs::path pdf = folder.path() / "out/RE-2025-001.pdf";
    save.answer = QString::fromStdString(pdf.string());
    sheet.setSavePanel(save.panel());
    sheet.show();

    QTest::mouseClick(&sheet.pdfButton(), Qt::LeftButton);
    // No dialog while nothing is archived.
    EXPECT_TRUE(save.asked.empty());
    EXPECT_EQ(sheet.pdfMessage(), QString("Für diese Rechnung ist noch kein PDF archiviert."));
    ASSERT_TRUE(sheet.isArchiveOffered());
    EXPECT_TRUE(sheet.archiveNowButton().isVisible());

    QSignalSpy ended(&sheet, &ExportSheet::archiveEnded);
    QTest::mouseClick(&sheet.archiveNowButton(), Qt::LeftButton);
    // During archiving the PDF button is disabled and the offer button reads "Archiviere…", so a
    // second click cannot start another export.
    EXPECT_TRUE(sheet.isArchiving());
    EXPECT_FALSE(sheet.pdfButton().isEnabled());
    EXPECT_EQ(sheet.archiveNowButton().text(), QString("Archiviere…"));
    ASSERT_TRUE(ended.wait(120000));

    const auto entry = ArchiveStore(model->db()).fetch("inv-1");
    ASSERT_TRUE(entry.has_value()) << sheet.pdfMessage().value_or("").toStdString();
    // The one dialog is the one opened after archiving finished, not by the first click.
    ASSERT_EQ(save.asked.size(), 1u);
    EXPECT_EQ(save.asked[0].first, QString("RE-2025-001.pdf"));
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(readFile(pdf), entry->pdf);
    // A successful save clears the earlier "no PDF" message and hides the offer.
    EXPECT_EQ(sheet.pdfMessage(), std::nullopt);
    EXPECT_FALSE(sheet.isArchiveOffered());
    EXPECT_FALSE(sheet.archiveNowButton().isVisible());
    EXPECT_TRUE(sheet.pdfButton().isEnabled());
}

TEST_F(SheetsTest, ExportKeepsTheOfferAndSaysWhyWhenArchivingFails) {
    // The sheet holds an invoice whose row is gone: the archive cannot take its PDF.
    InvoiceRecord ghost = addFinal("inv-1", "RE-2025-001");
    ghost.id = "inv-gone";
    ExportSheet sheet(*model, ghost);
    FakeSavePanel save;
    save.answer = QString::fromStdString((folder.path() / "out/RE-2025-001.pdf").string());
    sheet.setSavePanel(save.panel());
    // The sheet is never shown here; clicks still reach the button and bring up the archive offer.
    QTest::mouseClick(&sheet.pdfButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet.isArchiveOffered());

    QSignalSpy ended(&sheet, &ExportSheet::archiveEnded);
    QTest::mouseClick(&sheet.archiveNowButton(), Qt::LeftButton);
    ASSERT_TRUE(ended.wait(120000));
    EXPECT_FALSE(ArchiveStore(model->db()).hasArchive("inv-gone"));
    ASSERT_TRUE(sheet.pdfMessage().has_value());
    // The message starts with the fixed German preface, followed by the error text.
    EXPECT_THAT(sheet.pdfMessage()->toStdString(),
                ::testing::StartsWith("Rechnung festgeschrieben, aber Rendern/Archivieren fehlgeschlagen: "));
    // After a failure the offer stays and its button stays enabled, so the user can try again; no
    // dialog opens and nothing is written.
    EXPECT_TRUE(sheet.isArchiveOffered());
    EXPECT_TRUE(sheet.archiveNowButton().isEnabled());
    EXPECT_TRUE(save.asked.empty());
    EXPECT_TRUE(fs::is_empty(folder.path() / "out"));
}

// Save targets that cannot be written give one German message built from the path and the errno
// value, shown for both buttons, with the whole text visible inside the sheet at its smallest
// size.
TEST_F(SheetsTest, ExportSaysInGermanWhenAFileCannotBeWritten) {
    const InvoiceRecord invoice = addFinal("inv-1", "RE-2025-001");
    awaitTask([&]() -> QCoro::Task<bool> {
        co_await model->renderAndArchive(invoice);
        co_return true;
    }());
    ASSERT_TRUE(ArchiveStore(model->db()).hasArchive("inv-1"));
    // A regular file, so a path that goes through it as a folder fails with ENOTDIR rather than
    // ENOENT.
    writeFileAtomically(folder.path() / "a-file", "x");

    struct Case {
        const char* name;
        fs::path path;
        int errorNumber;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"missing folder", folder.path() / "no-such-folder/RE-2025-001.pdf", ENOENT, "Der Ordner existiert nicht."},
        {"folder that is a file", folder.path() / "a-file/RE-2025-001.pdf", ENOTDIR,
         "Ein Teil des Pfads ist eine Datei, kein Ordner."},
        {"long missing folder", folder.path() / "Ablage der Rechnungen des laufenden Geschaeftsjahres"
                                    / "Kunden mit Rahmenvertrag und Sammelrechnung" / "RE-2025-001.pdf",
         ENOENT, "Der Ordner existiert nicht."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportSheet sheet(*model, invoice);
        FakeSavePanel save;
        save.answer = QString::fromStdString(c.path.string());
        sheet.setSavePanel(save.panel());
        // At its smallest, as the detail sheet opens it.
        sheet.resize(400, 220);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        // The expected text comes from the same static helper the sheet uses, and is then checked
        // for its fixed phrase and the reason for the given errno.
        const QString expected = ExportSheet::writeFailureMessage(save.answer.value(), c.errorNumber);
        EXPECT_THAT(expected.toStdString(), ::testing::HasSubstr("konnte nicht gespeichert werden"));
        EXPECT_THAT(expected.toStdString(), ::testing::EndsWith(c.reason));

        QTest::mouseClick(&sheet.pdfButton(), Qt::LeftButton);
        EXPECT_EQ(sheet.pdfMessage(), expected);
        QTest::mouseClick(&sheet.xrechnungButton(), Qt::LeftButton);
        EXPECT_EQ(sheet.xrechnungError(), expected);
        // A failed write must leave no file at the target path.
        EXPECT_FALSE(fs::exists(c.path));

        // Both messages show whole, every line inside the sheet.
        QCoreApplication::processEvents();
        for (const char* name : {"pdfMessage", "xrechnungError"}) {
            const auto* label = sheet.findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr);
            // A label at least as tall as its wrapped text needs at its width shows every line.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
            // The label's bottom edge, mapped into sheet coordinates, must not lie below the
            // sheet.
            EXPECT_LE(label->mapTo(&sheet, QPoint(0, label->height())).y(), sheet.height()) << name;
        }
        if (c.name == std::string("long missing folder")) test::saveScreenshot(sheet, "ExportSheet-error");
    }
}

// The XRechnung rules are checked before the dialog opens: a failed rule shows the sheet's own
// text, opens no dialog and leaves the button usable; a cancelled dialog writes nothing.
TEST_F(SheetsTest, XRechnungRuleFailuresUseTheSheetsTextsAndACancelWritesNothing) {
    struct Case {
        const char* name;
        Buyer buyer;
        Seller seller;
        QString expected;
    };
    // With both reference and e-mail missing the Leitweg-ID text is shown, so the reference is
    // checked before the e-mail.
    const std::vector<Case> cases = {
        {"no buyer reference nor e-mail", buyer(std::nullopt, std::nullopt), seller(),
         "Leitweg-ID fehlt — bitte in den Kundeneinstellungen (Abrechnung) ergänzen."},
        {"no buyer e-mail", buyer("04011000-12345-67", std::nullopt), seller(),
         "Rechnungs-E-Mail des Kunden fehlt — bitte in den Kundeneinstellungen ergänzen."},
        {"no IBAN", buyer(), seller(""), "IBAN fehlt (BR-DE-1)."},
    };
    // Numbers the invoices "RE-2025-001" up to "RE-2025-003" and gives each case its own id.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const InvoiceRecord invoice =
            addFinal("inv-" + std::to_string(n), "RE-2025-00" + std::to_string(n), c.buyer, c.seller);
        ExportSheet sheet(*model, invoice);
        FakeSavePanel save;
        save.answer = QString::fromStdString((folder.path() / "out/x.xml").string());
        sheet.setSavePanel(save.panel());
        QTest::mouseClick(&sheet.xrechnungButton(), Qt::LeftButton);
        EXPECT_EQ(sheet.xrechnungError(), c.expected);
        EXPECT_TRUE(save.asked.empty());
        EXPECT_FALSE(sheet.isExporting());
        EXPECT_TRUE(sheet.xrechnungButton().isEnabled());
    }
    // None of the failing cases may have written the file, although every one had a path ready.
    EXPECT_FALSE(fs::exists(folder.path() / "out/x.xml"));

    // After a failure, a good export clears the message; cancelling the dialog writes nothing.
    const InvoiceRecord good = addFinal("inv-ok", "RE-2025-010");
    ExportSheet sheet(*model, good);
    // One panel is shared by both sheets and has no answer, so every dialog it shows is cancelled.
    FakeSavePanel save;
    sheet.setSavePanel(save.panel());
    const InvoiceRecord bad = addFinal("inv-bad", "RE-2025-011", buyer(std::nullopt, std::nullopt));
    ExportSheet failing(*model, bad);
    failing.setSavePanel(save.panel());
    // The failing sheet stops at its rule check and opens no dialog, so it adds nothing to
    // save.asked.
    QTest::mouseClick(&failing.xrechnungButton(), Qt::LeftButton);
    ASSERT_TRUE(failing.xrechnungError().has_value());
    QTest::mouseClick(&sheet.xrechnungButton(), Qt::LeftButton);
    EXPECT_EQ(sheet.xrechnungError(), std::nullopt);
    // The one dialog is the good sheet's; cancelling it leaves no error and no file.
    ASSERT_EQ(save.asked.size(), 1u);
    EXPECT_TRUE(fs::is_empty(folder.path() / "out"));

    // An invoice without number: neither button does anything.
    const InvoiceRecord draft = addInvoice("draft-1", std::nullopt, buyer(), seller(), "draft");
    ExportSheet none(*model, draft);
    none.setSavePanel(save.panel());
    QTest::mouseClick(&none.pdfButton(), Qt::LeftButton);
    QTest::mouseClick(&none.xrechnungButton(), Qt::LeftButton);
    EXPECT_EQ(save.asked.size(), 1u);
    EXPECT_EQ(none.pdfMessage(), std::nullopt);
    EXPECT_EQ(none.xrechnungError(), std::nullopt);
}

// A Kleinunternehmer with a Steuernummer and no USt-IdNr. finalises through the model:
// the invoice is final and its PDF archived without XML, the banner says in German that
// no e-invoice was made and the writer's reason (after finalising, cancelling and the
// start-up pass alike), and the export sheet offers the plain PDF by its name with the
// reason. With the USt-IdNr. entered, the next invoice is a PDF/A-3 whose XML passes
// the EN 16931 rules.
TEST_F(SheetsTest, WithoutUStIdNrThereIsNoEInvoiceAndEverySheetSaysWhy) {
    using ledra::testing::SuiteFixtureBuilder;
    // Two organisations, each with one time entry at 8000 cents per hour (90 and 120 minutes),
    // give one draft each after refresh.
    SuiteFixtureBuilder()
        .organization("acme", "Acme GmbH", "Hauptstr. 1, 10115 Berlin")
        .timeEntry({.id = "a1",
                    .orgId = "acme",
                    .startTime = "2025-03-03T09:00:00.000Z",
                    .billedMinutes = 90,
                    .rateCents = 8000,
                    .description = "Pflege"})
        .organization("beta", "Beta AG", "Weg 9, 10117 Berlin")
        .timeEntry({.id = "b1",
                    .orgId = "beta",
                    .startTime = "2025-03-04T09:00:00.000Z",
                    .billedMinutes = 120,
                    .rateCents = 8000,
                    .description = "Pflege"})
        .write();
    // Both billing rules get a buyer reference, e-mail and billing address, so the only thing
    // missing for an e-invoice is the seller's VAT ID.
    for (const char* org : {"acme", "beta"}) {
        BillingRuleRecord rule = BillingRuleRecord::defaultRule(SuiteFixtureBuilder::orgURN(org));
        rule.buyerReference = "04011000-12345-67";
        rule.buyerEmail = "rechnung@example.de";
        rule.billingAddressJSON = R"({"lines":["Weg 9"],"postalCode":"10117","city":"Berlin","countryCode":"DE"})";
        BillingRuleStore(model->db()).save(rule);
    }
    // The profile saved in SetUp loses its VAT ID and gains a tax number and the Kleinunternehmer
    // flag; the same record is saved again later with the VAT ID restored.
    SellerProfileRecord profile = *SettingsStore(model->db()).sellerProfile();
    profile.vatId.reset();
    profile.taxNumber = "30/123/45678";
    profile.contactPhone = "+49 30 1234567";
    profile.isKleinunternehmer = true;
    SettingsStore(model->db()).saveSellerProfile(profile);
    QCoro::waitFor(model->refresh());
    ASSERT_EQ(model->drafts().size(), 2u) << model->lastError().value_or("").toStdString();
    std::string acme, beta;
    // The drafts are told apart by organisation URN: acme gets the one from "acme" and beta takes
    // the other.
    for (const auto& draft : model->drafts())
        (draft.orgURN == SuiteFixtureBuilder::orgURN("acme") ? acme : beta) = draft.id;

    // The expected reason is the writer's own description of the missing seller VAT ID, so the
    // banner and the archived result can be compared with it.
    const std::string reason = CIIValidationError(CIIValidationError::MissingSellerVATID{}).description();
    // Finds the cancellation invoice that points at the given id; an empty string means none,
    // which the loop's ASSERT_FALSE catches.
    const auto cancellationOf = [&](const std::string& id) {
        for (const auto& invoice : model->finishedInvoices())
            if (invoice.stornoOfInvoiceID == id) return invoice.id;
        return std::string();
    };
    // The roads that archive a final invoice; each leaves the banner with the reason.
    struct Road {
        const char* name;
        std::function<std::string()> run; // the id of the invoice it archived
    };
    // The roads run in order: cancelling acme needs the invoice finalised by the first road.
    const std::vector<Road> roads = {
        {"finalising",
         [&] {
             QCoro::waitFor(model->finalize(QString::fromStdString(acme)));
             return acme;
         }},
        {"cancelling",
         [&] {
             QCoro::waitFor(model->cancelInvoice(QString::fromStdString(acme)));
             return cancellationOf(acme);
         }},
        {"the start-up pass",
         [&] {
             // A final invoice whose seller snapshot has no VAT ID, inserted straight into the
             // store with no archive, so the start-up pass is the one that archives it.
             Seller withoutId = seller();
             withoutId.vatId.reset();
             withoutId.taxNumber = "30/123/45678";
             addFinal("left", "RE-2025-900", buyer(), withoutId);
             // Cleared first so the banner after the pass comes from that pass alone.
             model->setLastError(std::nullopt);
             QCoro::waitFor(model->archiveMissingDocuments());
             return std::string("left");
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const std::string id = road.run();
        ASSERT_FALSE(id.empty());
        const auto invoice = model->invoiceStore().fetch(id);
        ASSERT_TRUE(invoice && invoice->number);
        EXPECT_NE(invoice->state, "draft");
        const auto entry = ArchiveStore(model->db()).fetch(id);
        ASSERT_TRUE(entry.has_value()) << model->lastError().value_or("").toStdString();
        // Each road archives a PDF without XML and sets the banner to the no-e-invoice text with
        // the invoice number and the reason.
        EXPECT_FALSE(entry->xml.has_value());
        EXPECT_EQ(model->lastError(), QString::fromStdString(app::OutputTexts::noEInvoice(*invoice->number, reason)));
        const fs::path plain = folder.path() / (id + ".pdf");
        writeFileAtomically(plain, entry->pdf);
        // pdfdetach reports "0 embedded files" for a PDF that carries no XML attachment.
        EXPECT_THAT(runShell("pdfdetach -list " + shellQuoted(plain.string())).output,
                    ::testing::HasSubstr("0 embedded files"));
    }
    // The last road ran last, so the banner now names its invoice number.
    EXPECT_EQ(model->lastError(), QString::fromStdString(app::OutputTexts::noEInvoice("RE-2025-900", reason)));
    // Pins the exact German reason, so a changed text shows up here.
    EXPECT_EQ(reason, "BR-CO-26: USt-IdNr. des Verkäufers (BT-31) fehlt — eine Steuernummer allein identifiziert den "
                      "Verkäufer nicht.");

    // The export sheet: the plain PDF by its name, no ZUGFeRD, no XRechnung, one sentence why.
    const InvoiceRecord finalised = *model->invoiceStore().fetch(acme);
    // The acme invoice still has its plain archived PDF after being cancelled, so the sheet offers
    // that PDF.
    ExportSheet sheet(*model, finalised);
    FakeSavePanel save;
    save.answer = QString::fromStdString((folder.path() / "out/plain.pdf").string());
    sheet.setSavePanel(save.panel());
    sheet.resize(400, 220);
    sheet.show();
    EXPECT_TRUE(sheet.isPlainPdf());
    EXPECT_EQ(sheet.pdfButton().text(), QString("PDF speichern…"));
    EXPECT_FALSE(sheet.xrechnungButton().isVisible());
    EXPECT_EQ(sheet.formatText(), QString("Format: PDF ohne E-Rechnung"));
    EXPECT_EQ(sheet.noEInvoiceText(),
              QString("Für diese Rechnung gibt es keine E-Rechnung, weil im Profil die USt-IdNr. fehlt (BR-CO-26) – "
                      "bitte in den Einstellungen unter „Profil“ die USt-IdNr. (z. B. DE123456789) eintragen, dann "
                      "wird die nächste Rechnung eine E-Rechnung."));
    const auto label = sheet.findChild<QLabel*>(QStringLiteral("noEInvoice"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    // No visible label or button may mention ZUGFeRD (any case) or XRechnung; hidden widgets are
    // skipped, since the XRechnung button only needs to be hidden.
    for (const QWidget* widget : sheet.findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        QString shown;
        if (const auto* text = qobject_cast<const QLabel*>(widget)) shown = text->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) shown = button->text();
        EXPECT_FALSE(shown.contains("ZUGFeRD", Qt::CaseInsensitive) || shown.contains("XRechnung"))
            << shown.toStdString();
    }
    QTest::mouseClick(&sheet.pdfButton(), Qt::LeftButton);
    ASSERT_EQ(save.asked.size(), 1u);
    // The plain export also copies the archived bytes unchanged.
    EXPECT_EQ(readFile(folder.path() / "out/plain.pdf"), ArchiveStore(model->db()).fetch(acme)->pdf);
    test::saveScreenshot(sheet, "ExportSheet-NoEInvoice");

    // With the USt-IdNr. the next invoice is an e-invoice, and the sheet offers it as such.
    profile.vatId = "DE123456789";
    SettingsStore(model->db()).saveSellerProfile(profile);
    // Clearing the banner first means any notice after the next finalisation would have to come
    // from that finalisation.
    model->setLastError(std::nullopt); // the user dismissed the banner
    QCoro::waitFor(model->finalize(QString::fromStdString(beta)));
    // The dismissed notice stays gone: this finalisation made its e-invoice.
    EXPECT_EQ(model->lastError(), std::nullopt) << model->lastError().value_or("").toStdString();
    const auto entry = ArchiveStore(model->db()).fetch(beta);
    // With the VAT ID the archive holds XML for beta as well as the PDF.
    ASSERT_TRUE(entry && entry->xml);
    const fs::path pdf = folder.path() / "beta.pdf";
    writeFileAtomically(pdf, entry->pdf);
    const fs::path detached = folder.path() / "beta-detached";
    fs::create_directories(detached);
    ASSERT_EQ(
        runShell("pdfdetach -saveall -o " + shellQuoted(detached.string()) + " " + shellQuoted(pdf.string())).status,
        0);
    // The embedded factur-x.xml matches the stored XML byte for byte.
    EXPECT_EQ(readFile(detached / "factur-x.xml"), *entry->xml);
    // The XMP metadata must carry a pdfaid:part entry, which marks the file as PDF/A.
    EXPECT_THAT(runShell("pdfinfo -meta " + shellQuoted(pdf.string())).output, ::testing::HasSubstr("pdfaid:part"));
    EXPECT_EQ(validate(detached / "factur-x.xml", false), "");
    // Built from the record read back from the store, so the sheet sees the stored state of beta.
    ExportSheet eInvoice(*model, *model->invoiceStore().fetch(beta));
    EXPECT_FALSE(eInvoice.isPlainPdf());
    EXPECT_EQ(eInvoice.pdfButton().text(), QString("ZUGFeRD-PDF speichern…"));
    // The XRechnung of the same invoice passes the XRechnung rules as well. (The
    // embedded ZUGFeRD XML names only the buyer's country as the place of delivery,
    // which the XRechnung rules do not accept on their own.)
    FakeSavePanel saveXml;
    const fs::path xrechnung = folder.path() / "out/beta-xrechnung.xml";
    saveXml.answer = QString::fromStdString(xrechnung.string());
    eInvoice.setSavePanel(saveXml.panel());
    eInvoice.show();
    // The sheet is shown first, because isVisible() is only true for a button inside a shown
    // window.
    ASSERT_TRUE(eInvoice.xrechnungButton().isVisible());
    QTest::mouseClick(&eInvoice.xrechnungButton(), Qt::LeftButton);
    EXPECT_EQ(eInvoice.xrechnungError(), std::nullopt);
    ASSERT_TRUE(fs::exists(xrechnung));
    EXPECT_EQ(validate(xrechnung, true), "");
}

} // namespace
} // namespace ledra

int main(int argc, char** argv) {
    // Qt WebEngine shares OpenGL contexts; the attribute must precede the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Everything that creates or runs the application comes after the attribute above.
    return ledra::test::runWidgetTests(argc, argv);
}
