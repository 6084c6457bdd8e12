// The documents say what the database says, on the road the suite's programs take:
// the time tracker's entries written into a suite container through the suite graph
// (around midnight Berlin at the turn of the year, 284 minutes at 95 €, a French
// reverse-charge buyer, a customer billed in dollars, a public customer that wants
// XRechnung), the model's refresh, finalisation and cancellation, then every archived
// PDF (pdftotext), every XML (the official rule sets) and the stored rows compared.
// A second data set bills as a Kleinunternehmer.
#include "LedraModel/AppModel.h"

#include "InvoiceXML/CIIWriter.h"
#include "Platform/Calendar.h"
#include "Platform/Files.h"
#include "Storage/ArchiveStore.h"
#include "Storage/BillingRuleStore.h"
#include "Storage/SettingsStore.h"
#include "Support/CIIValidator.h"
#include "Support/ProcessSupport.h"
#include "Support/SellerProfileFixture.h"
#include "Support/SuiteFixture.h"
#include "Support/SuiteModelOptions.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace ledra::app {
namespace {

using ledra::testing::runShell;
using ledra::testing::shellQuoted;

// The fixture's clock is built from this calendar, so the issue time below is Berlin wall-clock
// time.
const Calendar berlin = Calendar::berlin();

// pdftotext and formatMoney may differ in the blank before the currency sign.
std::string plainBlanks(std::string text) {
    // A no-break space is two bytes in UTF-8, so two bytes are replaced by one blank. The next
    // search starts at that blank, which is no no-break space, so the loop always moves forward
    // and ends.
    for (std::size_t at = text.find("\u00A0"); at != std::string::npos; at = text.find("\u00A0", at))
        text.replace(at, 2, " ");
    return text;
}

// Every date of the XML (format 102, YYYYMMDD) as the PDF prints it (DD.MM.YYYY).
std::vector<std::string> xmlDates(const std::string& xml) {
    // Day, month and year are captured apart and reversed in the loop: 20251231 becomes
    // 31.12.2025. Only format 102 dates are matched, in document order.
    static const std::regex date(R"(<udt:DateTimeString format="102">(\d{4})(\d{2})(\d{2})</udt:DateTimeString>)");
    std::vector<std::string> dates;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), date); it != std::sregex_iterator(); ++it)
        dates.push_back((*it)[3].str() + "." + (*it)[2].str() + "." + (*it)[1].str());
    return dates;
}

std::vector<std::string> xmlLineTotals(const std::string& xml) {
    // Every LineTotalAmount is collected in document order, the lines' and the header's alike;
    // expectOneTruth builds its expected vector in that same order.
    static const std::regex total(R"(<ram:LineTotalAmount>([-0-9.]+)</ram:LineTotalAmount>)");
    std::vector<std::string> totals;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), total); it != std::sregex_iterator(); ++it)
        totals.push_back((*it)[1].str());
    return totals;
}

// Cents as the XML writes amounts: "-449.35".
std::string xmlAmount(int64_t cents) {
    // Sign and magnitude are written apart so the fraction never carries a minus, and a one-digit
    // fraction is padded: 7105 gives "71.05", -44935 gives "-449.35", 0 gives "0.00".
    const int64_t magnitude = cents < 0 ? -cents : cents;
    const std::string fraction = std::to_string(magnitude % 100);
    return (cents < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + (fraction.size() == 1 ? "0" : "")
           + fraction;
}

// One archived invoice as an outside check reads it.
struct Printed {
    // The stored header row; its number, currency and net are what the documents are compared
    // against.
    InvoiceRecord invoice;
    std::vector<InvoiceLineRecord> lines; // positioned lines without tombstones, by position
    // pdftotext's text of every page, with no-break spaces turned into blanks so formatMoney's
    // output can be searched in it.
    std::string pdfText;
    // The archived XML, empty when the archive holds none; xmlFile is the copy handed to the
    // validators.
    std::string xml;
    std::filesystem::path xmlFile;
};

// Each test writes a suite fixture, sets the seller profile and billing rules in the model's
// database, refreshes and finalises drafts, then reads back what the archive stored. SetUp and
// TearDown pin the process time zone around all of it.
class DocumentTruthRoadTest : public ledra::testing::SuiteContainerTest {
protected:
    // Issued at 00:30 Berlin time on 5 January: 23:30 UTC on the 4th.
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(berlin.date(2026, 1, 5, 0, 30));
    // Created in SetUp after TZ is set, so the model sees Berlin local time; released in TearDown
    // before the base fixture.
    std::unique_ptr<AppModel> model;

    // The caller's TZ, if there was one, so TearDown can put it back or unset it.
    std::optional<std::string> oldZone;

    void SetUp() override {
        // The freelancer's computer is in Germany.
        if (const char* zone = std::getenv("TZ")) oldZone = zone;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        // TZ is set and tzset called before the base fixture and the model are built, so any
        // local-time conversion they make already uses Berlin.
        SuiteContainerTest::SetUp();
        model = std::make_unique<AppModel>(ledra::testing::suiteModelOptions(folder.path(), clock));
    }

    void TearDown() override {
        // Background work is awaited before the model is destroyed, and the model is gone before
        // the base fixture tears down.
        model->waitForBackgroundWork();
        model.reset();
        SuiteContainerTest::TearDown();
        // Restores the caller's TZ, or removes it when there was none; tzset then makes the C
        // library reread it.
        oldZone ? (void)::setenv("TZ", oldZone->c_str(), 1) : (void)::unsetenv("TZ");
        ::tzset();
    }

    void saveProfile(bool kleinunternehmer) const {
        // Starts from a complete profile; the second test passes true to get invoices without VAT.
        SellerProfileRecord profile = ledra::testing::completeSellerProfile();
        profile.taxNumber = "30/123/45678";
        profile.contactPhone = "+49 30 1234567";
        profile.isKleinunternehmer = kleinunternehmer;
        SettingsStore(model->db()).saveSellerProfile(profile);
    }

    void rule(const std::string& orgId, const std::function<void(BillingRuleRecord&)>& change) const {
        // Each rule starts from the default for the organization's URN, so a test writes only the
        // fields it changes.
        auto record = BillingRuleRecord::defaultRule(ledra::testing::SuiteFixtureBuilder::orgURN(orgId));
        change(record);
        BillingRuleStore(model->db()).save(record);
    }

    std::string draftOf(const std::string& orgId) const {
        // Drafts are matched by organization URN; with no match the test records a failure and
        // gets an empty id instead of stopping.
        for (const auto& draft : model->drafts())
            if (draft.orgURN == ledra::testing::SuiteFixtureBuilder::orgURN(orgId)) return draft.id;
        ADD_FAILURE() << "no draft of " << orgId;
        return {};
    }

    void finalise(const std::string& id) const {
        // Blocks until the finalisation coroutine completes; a failure shows only through
        // lastError, checked right after.
        QCoro::waitFor(model->finalize(QString::fromStdString(id)));
        EXPECT_EQ(model->lastError(), std::nullopt) << model->lastError().value_or("").toStdString();
    }

    // The stored rows, the archived PDF's text and XML of a finished invoice.
    Printed printed(const std::string& id) const {
        Printed result;
        // Dereferenced without a check: the id must name a stored invoice.
        result.invoice = *model->invoiceStore().fetch(id);
        result.lines = model->invoiceStore().fetchLines(id);
        // Lines without a position are dropped, leaving the lines the document prints.
        std::erase_if(result.lines, [](const InvoiceLineRecord& line) { return !line.position; });
        const auto entry = ArchiveStore(model->db()).fetch(id);
        // Without an archive entry the result keeps empty PDF text and XML, and expectOneTruth's
        // assertion on the XML stops that check.
        if (!entry) {
            ADD_FAILURE() << "no archive of " << id;
            return result;
        }
        // The archived bytes go to a file under the test's folder because pdftotext reads files.
        const auto pdf = folder.path() / (id + ".pdf");
        writeFileAtomically(pdf, entry->pdf);
        result.pdfText = plainBlanks(runShell("pdftotext -enc UTF-8 " + shellQuoted(pdf.string()) + " -").output);
        result.xml = entry->xml.value_or("");
        result.xmlFile = folder.path() / (id + ".xml");
        writeFileAtomically(result.xmlFile, result.xml);
        return result;
    }

    // Every date of the XML is printed on the PDF; stored lines add up to the stored
    // net and each stored amount is the one the PDF and the XML show.
    static void expectOneTruth(const Printed& doc) {
        // Traces by invoice number, or by id when none was assigned.
        SCOPED_TRACE(doc.invoice.number.value_or(doc.invoice.id));
        ASSERT_FALSE(doc.xml.empty());
        const auto dates = xmlDates(doc.xml);
        // Three dates at least: the issue date and the delivery period's start and end.
        EXPECT_GE(dates.size(), 3u) << "issue date and delivery period at least";
        for (const auto& date : dates)
            EXPECT_NE(doc.pdfText.find(date), std::string::npos) << "the XML's " << date << " is not on the PDF";

        int64_t sum = 0;
        std::vector<std::string> storedTotals;
        for (const auto& line : doc.lines) {
            sum += line.netCents.value_or(0);
            storedTotals.push_back(xmlAmount(line.netCents.value_or(0)));
            // Each line's net is formatted with the invoice's currency, as the PDF shows it, and
            // searched in the text.
            const std::string shown = plainBlanks(formatMoney(line.netCents.value_or(0), doc.invoice.currencyCode));
            EXPECT_NE(doc.pdfText.find(shown), std::string::npos) << shown << " is not on the PDF";
        }
        EXPECT_EQ(sum, doc.invoice.netCents) << "stored lines add up to the stored net";
        // The lines' amounts, then the header's sum of them.
        storedTotals.push_back(xmlAmount(doc.invoice.netCents));
        EXPECT_EQ(xmlLineTotals(doc.xml), storedTotals);
    }
};

TEST_F(DocumentTruthRoadTest, TheDocumentsSayWhatTheDatabaseSays) {
    // The Acme entries straddle Berlin midnight: 22:15 and 23:20 UTC on 31 December are 23:15 and
    // 00:20 local. Kita, Lumière and Yankee bring reduced VAT with XRechnung, reverse charge and a
    // dollar invoice; Yankee has no VAT id.
    ledra::testing::SuiteFixtureBuilder()
        .organization("acme", "Acme GmbH", "Hauptstr. 1, 10115 Berlin", "DE987654321")
        .engagement("acme-web", "Relaunch", "acme", 95.0)
        // 23:15 on 31 December and 00:20 on 1 January, Berlin time.
        .timeEntry({.id = "a-old-year",
                    .orgId = "acme",
                    .engagementId = "acme-web",
                    .startTime = "2025-12-31T22:15:00.000Z",
                    .billedMinutes = 45,
                    .rateCents = 9500,
                    .description = "Silvesterschicht"})
        .timeEntry({.id = "a-new-year",
                    .orgId = "acme",
                    .engagementId = "acme-web",
                    .startTime = "2025-12-31T23:20:00.000Z",
                    .billedMinutes = 284,
                    .rateCents = 9500,
                    .description = "Neujahrsschicht"})
        .organization("kita", "Kita Sonnenschein", "Gartenweg 3, 10117 Berlin", "DE111222333")
        .timeEntry({.id = "k1",
                    .orgId = "kita",
                    .startTime = "2026-01-02T08:00:00.000Z",
                    .billedMinutes = 20,
                    .rateCents = 9999,
                    .description = "Beratung"})
        .organization("lumiere", "Société Lumière SARL", "12 rue de la Paix, 75002 Paris", "FR12345678901")
        .timeEntry({.id = "l1",
                    .orgId = "lumiere",
                    .startTime = "2026-01-03T09:00:00.000Z",
                    .billedMinutes = 157,
                    .rateCents = 9000,
                    .description = "Übersetzung"})
        .organization("yankee", "Yankee Inc.", "1 Main St, Boston", std::nullopt)
        .timeEntry({.id = "y1",
                    .orgId = "yankee",
                    .startTime = "2026-01-02T15:00:00.000Z",
                    .billedMinutes = 270,
                    .rateCents = 15000,
                    .currencyCode = "USD",
                    .description = "Workshop"})
        .write();
    // A regular seller, so VAT applies unless a rule chooses another treatment.
    saveProfile(false);
    // Kita gets reduced VAT, XRechnung export, a buyer reference, an e-mail and a billing address
    // with country code.
    rule("kita", [](BillingRuleRecord& r) {
        r.defaultTaxTreatment = "reduced7";
        r.exportFormat = "xrechnung";
        r.buyerReference = "04011000-12345-67";
        r.buyerEmail = "rechnung@kita.example.de";
        r.billingAddressJSON = R"({"lines":["Gartenweg 3"],"postalCode":"10117","city":"Berlin","countryCode":"DE"})";
    });
    // Lumière is billed under reverse charge, with a French VAT id and its own billing name.
    rule("lumiere", [](BillingRuleRecord& r) {
        r.defaultTaxTreatment = "reverseCharge13b";
        r.billingName = "Société Lumière SARL – Service Comptabilité";
        r.billingAddressJSON =
            R"({"lines":["12 rue de la Paix"],"postalCode":"75002","city":"Paris","countryCode":"FR"})";
        r.vatId = "FR12345678901";
    });
    // Yankee only gets a US billing address; its tax treatment stays the default, which the 19 %
    // gross check at the end relies on.
    rule("yankee", [](BillingRuleRecord& r) {
        r.billingAddressJSON = R"({"lines":["1 Main St"],"postalCode":"02108","city":"Boston","countryCode":"US"})";
    });

    // refresh builds drafts from the suite's time entries, one per organization: four in all.
    QCoro::waitFor(model->refresh());
    ASSERT_EQ(model->drafts().size(), 4u) << model->lastError().value_or("").toStdString();
    const std::string acme = draftOf("acme"), kita = draftOf("kita"), lumiere = draftOf("lumiere"),
                      yankee = draftOf("yankee");
    // Finalised in this order, so Acme is the first invoice to take a number.
    for (const auto& id : {acme, kita, lumiere, yankee})
        finalise(id);
    // Cancelling Acme creates a separate finished invoice pointing back to it; the loop below
    // finds it by stornoOfInvoiceID.
    QCoro::waitFor(model->cancelInvoice(QString::fromStdString(acme)));
    ASSERT_EQ(model->lastError(), std::nullopt) << model->lastError()->toStdString();
    std::string storno;
    for (const auto& invoice : model->finishedInvoices())
        if (invoice.stornoOfInvoiceID == acme) storno = invoice.id;
    ASSERT_FALSE(storno.empty());

    std::map<std::string, Printed> docs;
    // The cancellation is printed and checked like the four invoices.
    for (const auto& id : {acme, kita, lumiere, yankee, storno})
        docs[id] = printed(id);
    // The issue moment is 23:30 on 4 January in UTC but 00:30 on 5 January in Berlin; the sequence
    // follows Acme's place in the finalisation order.
    EXPECT_EQ(docs[acme].invoice.number, "RE-2026-001") << "numbered in the Berlin year";

    // One amount per line: 4,73 h × 95,00 € is 449,35 €, and its cancellation −449,35 €.
    std::vector<int64_t> acmeNets, stornoNets;
    // The expected nets use quantities rounded to two decimals: 45 minutes are 0,75 h × 95,00 € =
    // 71,25 €, 284 minutes are 4,73 h × 95,00 € = 449,35 €, where unrounded 284/60 h would give
    // 449,67 €.
    for (const auto& line : docs[acme].lines)
        acmeNets.push_back(*line.netCents);
    for (const auto& line : docs[storno].lines)
        stornoNets.push_back(*line.netCents);
    EXPECT_EQ(acmeNets, (std::vector<int64_t>{7125, 44935})) << "0,75 h and 4,73 h at 95,00 €";
    // The cancellation repeats each line with its sign flipped.
    EXPECT_EQ(stornoNets, (std::vector<int64_t>{-7125, -44935}));
    for (const auto& [id, doc] : docs)
        expectOneTruth(doc);

    // The days around midnight are Berlin's, in the PDF and in the XML alike.
    EXPECT_NE(docs[acme].pdfText.find("31.12.2025"), std::string::npos);
    // In UTC both Acme entries would fall on 31 December and the issue on 4 January; the XML must
    // carry the Berlin days.
    EXPECT_NE(docs[acme].pdfText.find("01.01.2026"), std::string::npos);
    EXPECT_NE(docs[acme].xml.find(">20251231<"), std::string::npos) << "delivery from 31 December";
    EXPECT_NE(docs[acme].xml.find(">20260101<"), std::string::npos) << "delivery until 1 January";
    EXPECT_NE(docs[acme].xml.find(">20260105<"), std::string::npos) << "issued on 5 January";

    // The cancellation names the invoice it cancels, on paper and as BT-25.
    EXPECT_NE(docs[storno].pdfText.find("RE-2026-001"), std::string::npos) << docs[storno].pdfText;
    // The regex allows whitespace between the referenced-document element and its issuer ID.
    EXPECT_TRUE(std::regex_search(
        docs[storno].xml,
        std::regex(R"(<ram:InvoiceReferencedDocument>\s*<ram:IssuerAssignedID>RE-2026-001</ram:IssuerAssignedID>)")))
        << docs[storno].xml;

    // Each XML passes EN 16931; the public customer's XRechnung passes XRechnung's rules.
    const auto xrechnungFile = folder.path() / "kita-xrechnung.xml";
    // The archived XML is no XRechnung, so one is written from Kita's stored invoice and lines
    // with the XRechnung 3.0 profile, and its dates are checked against Kita's PDF.
    const std::string xrechnung = CIIWriter::writeData(
        model->makeDocument(docs[kita].invoice, docs[kita].lines), InvoiceProfile::xrechnung30);
    writeFileAtomically(xrechnungFile, xrechnung);
    for (const auto& date : xmlDates(xrechnung))
        EXPECT_NE(docs[kita].pdfText.find(date), std::string::npos) << "the XRechnung's " << date;
    // The flag is true only for the XRechnung file, which is to pass XRechnung's rules too; every
    // archived XML goes in with false.
    std::vector<std::pair<std::filesystem::path, bool>> files{{xrechnungFile, true}};
    for (const auto& [id, doc] : docs)
        files.emplace_back(doc.xmlFile, false);
    for (const auto& [file, report] : ledra::testing::validateCII(files))
        EXPECT_EQ(report.status, 0) << file << "\n" << report.output;

    // "Offen": the three open invoices, one sum per currency.
    const CurrencySums open = model->openTotals();
    EXPECT_EQ(model->openInvoices().size(), 3u);
    EXPECT_EQ(open.text(), formatMoney(docs[kita].invoice.grossCents + docs[lumiere].invoice.grossCents, "EUR")
                               + " + " + formatMoney(docs[yankee].invoice.grossCents, "USD"));
    // 270 minutes are 4,5 h × 150,00 $ = 675,00 $; 19 % adds 128,25 $, giving 803,25 $.
    EXPECT_EQ(docs[yankee].invoice.grossCents, 80325) << "4,5 h × 150 $ plus 19 %";
}

TEST_F(DocumentTruthRoadTest, AKleinunternehmerShowsNoVAT) {
    // Ohne has no billing rule and no VAT id; Regel asks for 19 % through its rule, which the
    // Kleinunternehmer profile must override.
    ledra::testing::SuiteFixtureBuilder()
        .organization("ohne", "Ohne Regel GmbH", "Weg 1, 10115 Berlin")
        .timeEntry({.id = "o1",
                    .orgId = "ohne",
                    .startTime = "2026-01-02T09:00:00.000Z",
                    .billedMinutes = 52,
                    .rateCents = 10000,
                    .description = "Pflege"})
        .organization("regel", "Mit Regel AG", "Weg 2, 10115 Berlin", "DE444555666")
        .timeEntry({.id = "r1",
                    .orgId = "regel",
                    .startTime = "2026-01-03T09:00:00.000Z",
                    .billedMinutes = 284,
                    .rateCents = 9500,
                    .description = "Pflege"})
        .write();
    saveProfile(true);
    rule("regel", [](BillingRuleRecord& r) { r.defaultTaxTreatment = "standard19"; });

    QCoro::waitFor(model->refresh());
    // One draft per organization.
    ASSERT_EQ(model->drafts().size(), 2u) << model->lastError().value_or("").toStdString();
    const std::string ohne = draftOf("ohne"), regel = draftOf("regel");
    finalise(ohne);
    finalise(regel);

    std::vector<std::pair<std::filesystem::path, bool>> files;
    for (const auto& id : {ohne, regel}) {
        const Printed doc = printed(id);
        SCOPED_TRACE(doc.invoice.number.value_or(id));
        expectOneTruth(doc);
        // Without VAT the gross equals the net.
        EXPECT_EQ(doc.invoice.grossCents, doc.invoice.netCents);
        // The PDF must show neither a 19 % VAT line nor "zzgl.", and must cite § 19.
        EXPECT_EQ(doc.pdfText.find("Umsatzsteuer 19"), std::string::npos) << doc.pdfText;
        EXPECT_EQ(doc.pdfText.find("zzgl."), std::string::npos) << doc.pdfText;
        EXPECT_NE(doc.pdfText.find("§ 19"), std::string::npos) << doc.pdfText;
        // In the XML the tax category is E, never S.
        EXPECT_EQ(doc.xml.find("<ram:CategoryCode>S</ram:CategoryCode>"), std::string::npos);
        EXPECT_NE(doc.xml.find("<ram:CategoryCode>E</ram:CategoryCode>"), std::string::npos);
        files.emplace_back(doc.xmlFile, false);
    }
    // Both XMLs are validated as plain CII, none as XRechnung.
    for (const auto& [file, report] : ledra::testing::validateCII(files))
        EXPECT_EQ(report.status, 0) << file << "\n" << report.output;
}

} // namespace
} // namespace ledra::app
