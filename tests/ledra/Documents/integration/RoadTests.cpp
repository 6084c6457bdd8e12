// The model's whole road on real files: a suite container with unbilled time, the
// draft refresh, finalisation with rendering, archive, export, graph publication and
// a signed webhook delivery to an HTTPS receiver on 127.0.0.1; then cancellation and
// marking sent and paid.
#include "LedraModel/AppModel.h"

#include "DocumentChecks.h"

#include "InvoiceXML/CIIWriter.h"
#include "LedraSarvo/InvoiceFinalizer.h"
#include "Platform/Calendar.h"
#include "Platform/Files.h"
#include "Platform/HttpClient.h"
#include "Rendering/TemplateLibrary.h"
#include "Rendering/qt/integration/RenderSupport.h"
#include "SarvoGraph/GraphReader.h"
#include "SarvoWebhooks/WebhookService.h"
#include "SarvoWebhooks/WebhookStore.h"
#include "Storage/ArchiveStore.h"
#include "Storage/BillingRuleStore.h"
#include "Storage/InvoiceStore.h"
#include "Storage/SettingsStore.h"
#include "Support/LoopbackServer.h"
#include "Support/ProcessSupport.h"
#include "Support/SellerProfileFixture.h"
#include "Support/SuiteFixture.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace ledra::app {
namespace {

using ledra::testing::awaitTask;
using ledra::testing::CannedResponse;
using ledra::testing::LoopbackServer;
using ledra::testing::ReceivedRequest;
using ledra::testing::runShell;
using ledra::testing::shellQuoted;
using ledra::testing::TestCertificates;

// The fixed clock and the stored invoices both take their dates from this Berlin calendar. Those
// dates decide the "2025" year folder in the export paths and the issue day written into the
// cancellation's XML.
const Calendar berlin = Calendar::berlin();

// One webhook request as the receiver got it. The event, invoice id and state come from the JSON
// body, and the signature is the X-Webhook-Signature header (nullopt when the request had none).
// The raw body is kept so the signature can be recomputed over exactly the bytes that were sent.
struct Delivery {
    std::string event;
    std::string invoiceId;
    std::string state;
    std::optional<std::string> signature;
    std::string body;
};

// The HMAC-SHA256 of the body under the secret, as openssl computes it.
std::string opensslSignature(const std::string& body, const std::string& secret, const std::filesystem::path& scratch) {
    // openssl reads the body from a file, so the exact bytes are hashed with no shell quoting of
    // the JSON. Each call overwrites the same scratch file.
    const auto file = scratch / "body.json";
    writeFileAtomically(file, body);
    const auto digest =
        runShell("openssl dgst -sha256 -hmac " + shellQuoted(secret) + " " + shellQuoted(file.string()));
    // The digest is taken as the text after the last space of openssl's output line. Using rfind
    // rather than find keeps a space in the scratch path from cutting the hex short.
    std::string hex = digest.output.substr(digest.output.rfind(' ') + 1);
    // The trailing newline of the shell output is dropped so the string can be compared exactly
    // with the header value.
    while (!hex.empty() && hex.back() == '\n') {
        hex.pop_back();
    }
    // The "sha256=" prefix gives the same form as the header the model sends, so the two can be
    // compared with EXPECT_EQ as whole strings.
    return "sha256=" + hex;
}

// Each test runs on a suite container in the fixture's folder, with one customer, one engagement
// and three unbilled time entries. Webhook deliveries go to an HTTPS loopback receiver. The model
// is built fresh for every test.
class RoadTest : public ledra::testing::SuiteContainerTest {
protected:
    static void SetUpTestSuite() {
        // These are raw statics made before any fixture object exists. The receiver member below
        // reads `certificates` while each test object is being constructed, so they must already
        // be set when that happens.
        certificateFolder = new TemporaryDirectory();
        certificates = new TestCertificates(certificateFolder->path(), {"hooks.example.com"});
    }
    static void TearDownTestSuite() {
        // Deleted in reverse order: the certificates live inside the folder.
        delete certificates;
        delete certificateFolder;
    }

    // The receiver, reached as https://hooks.example.com:<port>/ledra; the model's
    // client maps that name to 127.0.0.1, trusts the test CA and may connect to this
    // one port of 127.0.0.1 only.
    LoopbackServer receiver{[](const ReceivedRequest&) { return CannedResponse{.status = 204}; }, certificates};
    // Counts the receiver's requests that deliveries() has already handed out, so that each call
    // returns only the newer ones.
    std::size_t seen = 0;
    // Fixed at 12 March 2025, 10:00 in Berlin. It stamps the webhook config, and the model is
    // given the same clock, so the finalised invoice's issue day shows up as 20250312 in the
    // cancellation test.
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(berlin.date(2025, 3, 12, 10));
    // Rebuilt in SetUp. One test also replaces it to act as the program's next start on the same
    // files.
    std::unique_ptr<AppModel> model;

    WebhookTransport receiverTransport() const {
        // The port is read per call because each fixture's receiver has its own port.
        const int port = receiver.port();
        return WebhookService::httpTransport(std::make_shared<const http::HttpClient>(
            http::ClientOptions{.caFile = certificates->caFile,
                                .hostAddresses = {{"hooks.example.com", "127.0.0.1"}},
                                .addressPolicy = [port](const http::PeerAddress& peer) {
                                    return peer.text() == "127.0.0.1" && peer.port == port;
                                }}));
    }

    void SetUp() override {
        // The base class sets up the container folder before the suite data is written into it.
        SuiteContainerTest::SetUp();
        // The suite data must be written before the model is made so that the first refresh finds
        // unbilled time. There are 90, 60 and 30 billed minutes at 10000 cents. t2 and t3 both
        // start on 4 February; the road test expects them on one line but still as two separate
        // covers edges.
        ledra::testing::SuiteFixtureBuilder()
            .organization("acme", "Acme GmbH", "Hauptstr. 1", "DE987654321")
            .engagement("eng-1", "Relaunch", "acme", 100.0)
            .timeEntry({.id = "t1",
                        .orgId = "acme",
                        .engagementId = "eng-1",
                        .startTime = "2025-02-03T09:00:00.000Z",
                        .billedMinutes = 90,
                        .rateCents = 10000,
                        .description = "Konzept"})
            .timeEntry({.id = "t2",
                        .orgId = "acme",
                        .engagementId = "eng-1",
                        .startTime = "2025-02-04T09:00:00.000Z",
                        .billedMinutes = 60,
                        .rateCents = 10000,
                        .description = "Umsetzung"})
            .timeEntry({.id = "t3",
                        .orgId = "acme",
                        .engagementId = "eng-1",
                        .startTime = "2025-02-04T14:00:00.000Z",
                        .billedMinutes = 30,
                        .rateCents = 10000,
                        .description = "Abstimmung"})
            .write();

        // The database lives under data/ in the folder, and the Sarvo suite access reads the real
        // container. The follower factory gives no follower. Webhooks use the loopback transport,
        // and the fixture's clock is shared with the model.
        model = std::make_unique<AppModel>(AppModelOptions{
            .settingsFile = QString::fromStdString((folder.path() / "ledra.ini").string()),
            .suiteSettingsFile = QString::fromStdString((folder.path() / "suite.ini").string()),
            .databaseFile = folder.path() / "data/ledra.sqlite",
            .suite = makeSarvoSuiteAccess(),
            .makeFollower = [](std::function<void()>) { return std::unique_ptr<GraphFollower>(); },
            .webhooks = {.transport = receiverTransport()},
            .clock = clock,
        });
        // With these settings, the first invoice of Acme GmbH on engagement "Relaunch" is exported
        // to export/2025/Acme GmbH/Relaunch/RE-2025-001.pdf, with an .xml beside it.
        model->storageSettings().setBaseFolderPath(QString::fromStdString((folder.path() / "export").string()));
        model->storageSettings().setExportXML(true);
        model->storageSettings().setPathTokens({"year", "client", "project", "number"});

        // Without a complete seller profile, finalisation would be refused for missing master
        // data. One test removes the IBAN from this profile to get exactly that refusal.
        SettingsStore(model->db()).saveSellerProfile(ledra::testing::completeSellerProfile());

        // hook-1 subscribes to all four events the tests expect, with secret "geheim", which
        // opensslSignature uses to check every delivery. It has a single attempt and a 1000 ms
        // timeout.
        WebhookStore(model->db().writer(), model->db().writer())
            .save(WebhookConfig{.id = "hook-1",
                                .name = "Buchhaltung",
                                .url = "https://hooks.example.com:" + std::to_string(receiver.port()) + "/ledra",
                                .secret = "geheim",
                                .events = "invoice_finalized,invoice_canceled,invoice_sent,invoice_paid",
                                .isActive = true,
                                .retryAttempts = 1,
                                .timeoutMs = 1000,
                                .createdAt = clock->now(),
                                .updatedAt = clock->now()});
    }

    void TearDown() override {
        // Background work is drained before the model is destroyed, and before the base class
        // removes the folder that this work writes to.
        model->waitForBackgroundWork();
        model.reset();
        SuiteContainerTest::TearDown();
    }

    // The requests that reached the receiver since the last call.
    std::vector<Delivery> deliveries() {
        // Deliveries are sent by the model's background work, so they have to be finished before
        // the receiver's list is read.
        model->waitForBackgroundWork();
        const auto requests = receiver.requests();
        std::vector<Delivery> out;
        // Every request must be a POST to /ledra with event, data.invoice_id and data.state in its
        // body. If a key is missing, json::at throws and the test fails.
        for (; seen < requests.size(); ++seen) {
            const auto& request = requests[seen];
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.target, "/ledra");
            const auto body = nlohmann::json::parse(request.body);
            // A missing signature header becomes nullopt, which never equals a computed signature.
            out.push_back({body.at("event").get<std::string>(), body.at("data").at("invoice_id").get<std::string>(),
                           body.at("data").at("state").get<std::string>(), request.header("X-Webhook-Signature"),
                           request.body});
        }
        return out;
    }

    // The invoice's node in the suite graph and the time entries its covers edges reach.
    struct GraphView {
        std::optional<graph::Node> node;
        std::vector<std::string> covered;
        // Returns an empty string when the node is absent or its props have no "state", so a
        // missing node fails a state comparison instead of throwing.
        std::string state() const {
            return node ? nlohmann::json::parse(node->propsJSON).value("state", std::string()) : std::string();
        }
    };
    // The node's URN is made the same way InvoiceFinalizer makes it. The covered time entries are
    // collected only through covers edges and then sorted, so the check does not depend on the
    // order the reader returns them in.
    static GraphView graphOf(const std::string& invoiceID) {
        graph::GraphReader reader;
        const graph::URN urn = InvoiceFinalizer::invoiceURN(invoiceID);
        GraphView view{.node = reader.node(urn), .covered = {}};
        for (const auto& neighbor : reader.neighbors(urn, std::vector<graph::EdgeType>{graph::EdgeType::covers})) {
            view.covered.push_back(neighbor.edge.to.description());
        }
        std::sort(view.covered.begin(), view.covered.end());
        return view;
    }

    // Null until SetUpTestSuite runs; shared by every test of the suite.
    static inline TemporaryDirectory* certificateFolder = nullptr;
    static inline TestCertificates* certificates = nullptr;

    // Searches the model's finished invoices in order and returns a copy of the first match, or
    // nullopt when none matches.
    std::optional<InvoiceRecord> finished(const std::function<bool(const InvoiceRecord&)>& match) const {
        for (const auto& invoice : model->finishedInvoices()) {
            if (match(invoice)) {
                return invoice;
            }
        }
        return std::nullopt;
    }
};

TEST_F(RoadTest, FinaliseCancelMarkSentAndPaid) {
    // The refresh builds drafts from the unbilled time. All three entries belong to acme / eng-1,
    // so exactly one draft is expected.
    QCoro::waitFor(model->refresh());
    ASSERT_EQ(model->drafts().size(), 1u) << model->lastError().value_or("").toStdString();
    const std::string draftID = model->drafts().front().id;

    // Finalise: number, archive with its PDF/A-3, export, graph, signed event.
    QCoro::waitFor(model->finalize(QString::fromStdString(draftID)));
    EXPECT_EQ(model->lastError(), std::nullopt) << model->lastError()->toStdString();
    const auto final = finished([&](const InvoiceRecord& i) { return i.id == draftID; });
    ASSERT_TRUE(final.has_value());
    // This is the first final invoice of 2025 in a fresh database, so it gets the first number;
    // the cancellation below takes RE-2025-002.
    EXPECT_EQ(final->number, "RE-2025-001");
    EXPECT_EQ(final->state, "final");
    const auto entry = ArchiveStore(model->db()).fetch(draftID);
    ASSERT_TRUE(entry.has_value());
    EXPECT_TRUE(entry->xml.has_value());
    const auto exported = folder.path() / "export/2025/Acme GmbH/Relaunch/RE-2025-001.pdf";
    ASSERT_TRUE(std::filesystem::exists(exported));
    EXPECT_EQ(final->pdfPath, exported.string());
    // sha256sum prints 64 hex characters before the file name, so only that prefix is compared
    // with the archived hash.
    EXPECT_EQ(runShell("sha256sum " + shellQuoted(exported.string())).output.substr(0, 64), entry->pdfSHA256);
    EXPECT_EQ(readFile(exported), entry->pdf);
    const auto exportedXML = folder.path() / "export/2025/Acme GmbH/Relaunch/RE-2025-001.xml";
    EXPECT_EQ(runShell("sha256sum " + shellQuoted(exportedXML.string())).output.substr(0, 64), entry->xmlSHA256);
    ledra::testing::expectFacturXPdf(exported, "RE-2025-001", folder.path() / "detached-1");

    // The graph: one invoice node, one covers edge per distinct time entry (t2 and t3
    // share a line).
    const auto published = graphOf(draftID);
    ASSERT_TRUE(published.node.has_value());
    EXPECT_EQ(published.state(), "final");
    EXPECT_EQ(published.covered, (std::vector<std::string>{"sarvo:vamo/timeentry/t1", "sarvo:vamo/timeentry/t2",
                                                           "sarvo:vamo/timeentry/t3"}));

    auto sent = deliveries();
    // When the count is wrong, every stored delivery's event and status is listed to show what
    // happened instead.
    ASSERT_EQ(sent.size(), 1u) << model->db().reader()->read([](sql::Connection& c) {
        std::string all;
        for (const auto& row : c.fetchAll("SELECT event, status FROM webhook_deliveries")) {
            all += row.get<std::string>("event") + " " + row.get<std::string>("status") + "; ";
        }
        return all;
    });
    EXPECT_EQ(sent[0].event, "invoice_finalized");
    EXPECT_EQ(sent[0].invoiceId, draftID);
    EXPECT_EQ(sent[0].state, "final");
    // The signature is recomputed independently by openssl over the body exactly as it was
    // received.
    EXPECT_EQ(sent[0].signature, opensslSignature(sent[0].body, "geheim", folder.path()));

    // Finalising again is refused in German and changes nothing.
    QCoro::waitFor(model->finalize(QString::fromStdString(draftID)));
    // The refusal leaves no new delivery. deliveries() also advances `seen`, so the next check
    // starts after this point.
    EXPECT_EQ(model->lastError(), QString("Diese Rechnung ist bereits festgeschrieben."));
    EXPECT_TRUE(deliveries().empty());

    // Marking paid before sent: the finaliser's own text, no event.
    QCoro::waitFor(
        model->performTransition("invoice_paid", QString::fromStdString(draftID), &AppModel::markPaidAction));
    // Some error is expected, but not one that begins with the finalisation wording. That shows
    // the finaliser's own refusal text came through.
    EXPECT_TRUE(model->lastError().has_value());
    EXPECT_FALSE(model->lastError()->startsWith("Festschreiben"));
    EXPECT_TRUE(deliveries().empty());

    // Sent, then cancelled: the cancellation invoice has its own number and archive;
    // "invoice_canceled" carries the state before.
    QCoro::waitFor(
        model->performTransition("invoice_sent", QString::fromStdString(draftID), &AppModel::markSentAction));
    EXPECT_EQ(model->lastError(), std::nullopt);
    sent = deliveries();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, "invoice_sent");

    // The invoice was marked sent above, so the cancellation below reports "sent" as the state
    // before.
    QCoro::waitFor(model->cancelInvoice(QString::fromStdString(draftID)));
    EXPECT_EQ(model->lastError(), std::nullopt) << model->lastError()->toStdString();
    // Type code 384 marks the cancellation invoice. At this point it is the only finished invoice
    // of that type.
    const auto storno = finished([](const InvoiceRecord& i) { return i.typeCode == 384; });
    ASSERT_TRUE(storno.has_value());
    EXPECT_EQ(storno->number, "RE-2025-002");
    EXPECT_EQ(storno->stornoOfInvoiceID, draftID);
    EXPECT_TRUE(ArchiveStore(model->db()).hasArchive(storno->id));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "export/2025/Acme GmbH/Relaunch/RE-2025-002.pdf"));
    EXPECT_EQ(finished([&](const InvoiceRecord& i) { return i.id == draftID; })->state, "canceled");
    sent = deliveries();
    ASSERT_EQ(sent.size(), 2u);
    // The model's utility work may send the two in either order.
    std::sort(sent.begin(), sent.end(), [](const Delivery& a, const Delivery& b) { return a.event < b.event; });
    EXPECT_EQ(sent[0].event, "invoice_canceled");
    EXPECT_EQ(sent[0].invoiceId, draftID);
    // The cancelled invoice's event carries its state before the cancellation, not "canceled".
    EXPECT_EQ(sent[0].state, "sent");
    EXPECT_EQ(sent[1].event, "invoice_finalized");
    // The finalized event here belongs to the new cancellation invoice, not to the original.
    EXPECT_EQ(sent[1].invoiceId, storno->id);
    for (const auto& delivery : sent) {
        EXPECT_EQ(delivery.signature, opensslSignature(delivery.body, "geheim", folder.path()));
    }

    // The graph follows: the cancelled invoice's node says so, the cancellation
    // invoice has its own node.
    EXPECT_EQ(graphOf(draftID).state(), "canceled");
    // Cancelling changes the node's state but keeps all three covers edges.
    EXPECT_EQ(graphOf(draftID).covered.size(), 3u);
    EXPECT_EQ(graphOf(storno->id).state(), "final");

    // A second cancellation is refused.
    QCoro::waitFor(model->cancelInvoice(QString::fromStdString(draftID)));
    EXPECT_TRUE(model->lastError().has_value());
    // The refused second cancellation sends no event.
    EXPECT_TRUE(deliveries().empty());

    // The cancellation invoice goes on to sent and paid.
    QCoro::waitFor(
        model->performTransition("invoice_sent", QString::fromStdString(storno->id), &AppModel::markSentAction));
    // Both transitions run before lastError is checked. If the first one failed, the second's
    // result would overwrite it, so the state check below is what proves both happened.
    QCoro::waitFor(
        model->performTransition("invoice_paid", QString::fromStdString(storno->id), &AppModel::markPaidAction));
    EXPECT_EQ(model->lastError(), std::nullopt);
    EXPECT_EQ(finished([&](const InvoiceRecord& i) { return i.id == storno->id; })->state, "paid");
    EXPECT_EQ(graphOf(storno->id).state(), "paid");
    sent = deliveries();
    ASSERT_EQ(sent.size(), 2u);
    // Two events arrive (sent and paid), in no fixed order; only the paid one is looked for.
    EXPECT_TRUE(sent[0].event == "invoice_paid" || sent[1].event == "invoice_paid");
}

// The cancellation invoice names the invoice it cancels: on its page, and in its XML
// as the preceding invoice (number and issue date), which passes the EN 16931 rules
// and, for a customer on XRechnung, XRechnung's.
TEST_F(RoadTest, CancellationNamesTheCancelledInvoiceOnItsPageAndInItsXML) {
    QCoro::waitFor(model->refresh());
    ASSERT_EQ(model->drafts().size(), 1u) << model->lastError().value_or("").toStdString();
    const std::string draftID = model->drafts().front().id;
    // What XRechnung asks for besides: the seller's telephone, the buyer's reference,
    // e-mail and full address.
    SellerProfileRecord profile = ledra::testing::completeSellerProfile();
    // XRechnung needs a seller telephone, which the complete profile does not supply.
    profile.contactPhone = "+49 30 1234567";
    SettingsStore(model->db()).saveSellerProfile(profile);
    // The rule is keyed to the draft's customer, so it must be saved before finalisation takes the
    // buyer snapshot.
    BillingRuleRecord rule = BillingRuleRecord::defaultRule(model->drafts().front().orgURN);
    rule.buyerReference = "04011000-12345-67";
    rule.buyerEmail = "rechnung@acme.example";
    rule.billingAddressJSON =
        R"({"lines":["Hauptstr. 1"],"postalCode":"80331","city":"M\u00fcnchen","countryCode":"DE"})";
    BillingRuleStore(model->db()).save(rule);

    QCoro::waitFor(model->finalize(QString::fromStdString(draftID)));
    ASSERT_EQ(model->lastError(), std::nullopt) << model->lastError()->toStdString();
    QCoro::waitFor(model->cancelInvoice(QString::fromStdString(draftID)));
    ASSERT_EQ(model->lastError(), std::nullopt) << model->lastError()->toStdString();
    const auto storno = finished([](const InvoiceRecord& i) { return i.typeCode == 384; });
    ASSERT_TRUE(storno.has_value());
    ASSERT_EQ(storno->number, "RE-2025-002");
    const auto entry = ArchiveStore(model->db()).fetch(storno->id);
    ASSERT_TRUE(entry.has_value());
    ASSERT_TRUE(entry->xml.has_value());

    // The page: the reference under the title and the settlement sentence.
    const auto pdf = folder.path() / "RE-2025-002.pdf";
    writeFileAtomically(pdf, entry->pdf);
    ledra::testing::expectFacturXPdf(pdf, "RE-2025-002", folder.path() / "detached-storno");
    std::string text = runShell("pdftotext " + shellQuoted(pdf.string()) + " -").output;
    // pdftotext breaks lines where the layout wraps, so newlines are turned into spaces to let a
    // sentence be found even if it spans two lines.
    std::replace(text.begin(), text.end(), '\n', ' ');
    EXPECT_NE(text.find("Bezug: Rechnung RE-2025-001"), std::string::npos) << text;
    EXPECT_NE(text.find("Der Betrag wird mit der Rechnung RE-2025-001 verrechnet."), std::string::npos) << text;

    // The XML: BT-25 and BT-26 (the cancelled invoice's issue day in Berlin) in the
    // archived ZUGFeRD XML and in the XRechnung export, both passing their rules.
    const std::string reference = "      <ram:InvoiceReferencedDocument>\n"
                                  "        <ram:IssuerAssignedID>RE-2025-001</ram:IssuerAssignedID>\n"
                                  "        <ram:FormattedIssueDateTime>\n"
                                  "          <qdt:DateTimeString format=\"102\">20250312</qdt:DateTimeString>\n"
                                  "        </ram:FormattedIssueDateTime>\n"
                                  "      </ram:InvoiceReferencedDocument>\n"
                                  "    </ram:ApplicableHeaderTradeSettlement>\n";
    // The XRechnung variant is not archived. It is written here from the stored invoice and lines
    // with the xrechnung30 profile, so the same document can be checked under XRechnung's rules.
    const auto xrechnung = folder.path() / "RE-2025-002-xrechnung.xml";
    writeFileAtomically(
        xrechnung, CIIWriter::writeData(model->makeDocument(*storno, InvoiceStore(model->db()).fetchLines(storno->id)),
                                        InvoiceProfile::xrechnung30));
    const auto zugferd = folder.path() / "RE-2025-002-zugferd.xml";
    writeFileAtomically(zugferd, *entry->xml);
    // The archived ZUGFeRD XML is validated plainly and the XRechnung file with --xrechnung; both
    // must contain the reference.
    for (const auto& [file, option] : {std::pair{zugferd, ""}, std::pair{xrechnung, " --xrechnung"}}) {
        SCOPED_TRACE(file.string());
        EXPECT_NE(readFile(file).find(reference), std::string::npos) << readFile(file);
        // The validator is a script in the shared folder beside the source tree. An exit status of
        // 0 means the file passed.
        const auto valid = runShell(shellQuoted(std::string(LEDRA_SOURCE_DIR) + "/../shared/validators/validate-cii")
                                    + " " + shellQuoted(file.string()) + option);
        EXPECT_EQ(valid.status, 0) << valid.output;
    }
}

TEST_F(RoadTest, FinaliserRefusalsReadAsGermanSentences) {
    // This draft is inserted directly with no lines, so finalisation fails on the empty line list
    // before any master data is checked.
    InvoiceRecord empty;
    empty.id = "empty";
    empty.state = "draft";
    empty.orgURN = "sarvo:core/org/acme";
    empty.currencyCode = "EUR";
    model->db().writer()->write([&](sql::Connection& c) { empty.insert(c); });
    QCoro::waitFor(model->finalize("empty"));
    EXPECT_EQ(model->lastError(), QString("Der Entwurf hat keine Positionen."));

    QCoro::waitFor(model->refresh());
    ASSERT_FALSE(model->drafts().empty());
    SellerProfileRecord noIBAN = *SettingsStore(model->db()).sellerProfile();
    noIBAN.iban.reset();
    SettingsStore(model->db()).saveSellerProfile(noIBAN);
    // After the refresh there are two drafts, "empty" and the suite's. The one picked is whichever
    // of the front and back is not "empty".
    const std::string id =
        model->drafts().front().id == "empty" ? model->drafts().back().id : model->drafts().front().id;
    QCoro::waitFor(model->finalize(QString::fromStdString(id)));
    EXPECT_EQ(model->lastError(),
              QString("Stammdaten unvollständig (IBAN) \u2014 bitte in den Einstellungen ergänzen."));
    // A refusal for missing master data leaves no archive entry and sends no event.
    EXPECT_FALSE(ArchiveStore(model->db()).hasArchive(id));
    EXPECT_TRUE(deliveries().empty());
}

TEST_F(RoadTest, CancellationIsArchivedEvenWhenTheGraphFails) {
    QCoro::waitFor(model->refresh());
    ASSERT_EQ(model->drafts().size(), 1u);
    const std::string id = model->drafts().front().id;
    QCoro::waitFor(model->finalize(QString::fromStdString(id)));
    ASSERT_EQ(model->lastError(), std::nullopt);
    // This call consumes the finalisation's delivery so it is not counted later; its result is not
    // used.
    deliveries();

    // The suite container turns into a plain file: every graph write fails.
    writeFileAtomically(folder.path() / "not-a-container", "x");
    // The graph now points at a plain file, so every graph write fails while the local database
    // stays usable.
    graph::SarvoContainer::setOverrideURL(folder.path() / "not-a-container");
    QCoro::waitFor(model->cancelInvoice(QString::fromStdString(id)));
    EXPECT_TRUE(model->lastError().has_value());

    // The cancellation is found by its link to the cancelled invoice, because its id is not known
    // to the test.
    const auto stored = model->db().reader()->read([&](sql::Connection& c) {
        return c.fetchValue<std::string>("SELECT id FROM invoice WHERE storno_of_invoice_id = ?", {id});
    });
    ASSERT_TRUE(stored.has_value()) << "the cancellation is stored before the graph is written";
    EXPECT_TRUE(ArchiveStore(model->db()).hasArchive(*stored));
}

TEST_F(RoadTest, AFailedExportAfterFinalisingStaysVisible) {
    QCoro::waitFor(model->refresh());
    ASSERT_EQ(model->drafts().size(), 1u);
    const std::string id = model->drafts().front().id;
    model->storageSettings().setAutosaveEnabled(true);
    // An empty base folder makes the export refuse after numbering and archiving have already
    // happened.
    model->storageSettings().setBaseFolderPath(QString());

    QCoro::waitFor(model->finalize(QString::fromStdString(id)));
    // Numbered, archived and published; the refused export is still what lastError says.
    EXPECT_TRUE(finished([&](const InvoiceRecord& invoice) { return invoice.id == id && invoice.state == "final"; }));
    EXPECT_TRUE(ArchiveStore(model->db()).hasArchive(id));
    EXPECT_EQ(graphOf(id).state(), "final");
    EXPECT_EQ(model->lastError(), QString::fromStdString(std::string(OutputTexts::notExportedPrefix)
                                                         + OutputTexts::exportFolderMissing));
}

// A default template that cannot be rendered: the invoice is final and published, and
// the failure stays in lastError through the refreshes that follow (the publication's
// graph change brings one) until the user dismisses it.
TEST_F(RoadTest, ARenderFailureAfterFinalisingStaysUntilDismissed) {
    // The template library reads user templates from under XDG_DATA_HOME. The test points it into
    // the folder and remembers the old value.
    const std::optional<std::string> oldDataHome =
        std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
    ::setenv("XDG_DATA_HOME", (folder.path() / "data-home").c_str(), 1);
    struct Restore {
        // Holds a reference to oldDataHome, which is declared earlier and so outlives this guard.
        // The destructor restores or unsets the variable even when an ASSERT leaves the test
        // early.
        const std::optional<std::string>& old;
        ~Restore() { old ? (void)::setenv("XDG_DATA_HOME", old->c_str(), 1) : (void)::unsetenv("XDG_DATA_HOME"); }
    } restore{oldDataHome};
    const TemplateLibrary library;
    // duplicate returns the new template's id, and that id is used both for the path below and for
    // the default setting.
    const std::string broken = library.duplicate("ledra-standard", "Kaputt");
    // The each block is never closed, so rendering fails with a message naming the missing
    // {{/each}}.
    writeFileAtomically(library.userTemplatesRoot() / broken / "template.html", "<html>{{#each lines}}</html>");
    model->templateSettings().setDefaultTemplateID(QString::fromStdString(broken));

    QCoro::waitFor(model->refresh());
    ASSERT_EQ(model->drafts().size(), 1u);
    const std::string id = model->drafts().front().id;
    QCoro::waitFor(model->finalize(QString::fromStdString(id)));

    EXPECT_TRUE(finished([&](const InvoiceRecord& invoice) { return invoice.id == id && invoice.state == "final"; }));
    // The render failed, so there is no archive entry, yet the invoice is final and already
    // published to the graph.
    EXPECT_FALSE(ArchiveStore(model->db()).hasArchive(id));
    EXPECT_EQ(graphOf(id).state(), "final");
    ASSERT_TRUE(model->lastError());
    const QString failure = *model->lastError();
    EXPECT_TRUE(failure.startsWith(QString::fromUtf8(OutputTexts::renderArchiveFailedPrefix))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("{{/each}}"))) << failure.toStdString();

    QCoro::waitFor(model->refresh());
    // The failure is kept across a refresh, and only setLastError(std::nullopt) clears it.
    EXPECT_EQ(model->lastError(), failure) << "a refresh keeps it";
    model->setLastError(std::nullopt);
    QCoro::waitFor(model->refresh());
    EXPECT_EQ(model->lastError(), std::nullopt) << "dismissed by the user";
}

// A numbered final invoice of Acme GmbH without archive entry, as a render that never
// finished leaves it.
InvoiceRecord storeUnarchivedFinal(const AppDatabase& db, const std::string& id, const std::string& number) {
    // There are no buyer or seller snapshots, no delivery period and no engagement, so the
    // start-up pass has to work out the customer's name itself and puts no project folder in the
    // path.
    InvoiceRecord invoice;
    invoice.id = id;
    invoice.number = number;
    invoice.state = "final";
    invoice.orgURN = "sarvo:core/org/acme";
    invoice.issueDate = berlin.date(2025, 3, 10, 9);
    invoice.dueDate = berlin.date(2025, 3, 24, 9);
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
    line.quantityMinutes = 90;
    line.unit = "hours";
    line.unitPriceCents = 10000;
    line.taxTreatment = "standard19";
    line.netCents = 15000;
    // The line is inserted while the invoice is still a draft, and the state becomes final in the
    // same write, so no reader sees a final invoice without its line.
    db.writer()->write([&](sql::Connection& c) {
        InvoiceRecord asDraft = invoice;
        asDraft.state = "draft";
        asDraft.insert(c);
        line.insert(c);
        c.execute("UPDATE invoice SET state = 'final' WHERE id = ?", {id});
    });
    return invoice;
}

std::optional<std::string> storedPdfPath(const AppDatabase& db, const std::string& id) {
    // Dereferences the fetched row, so the invoice must exist; the result is nullopt when no path
    // is recorded.
    return db.reader()->read([&](sql::Connection& c) { return InvoiceRecord::fetchOne(c, id); })->pdfPath;
}

// The start-up pass runs before the first refresh has loaded the customers: it names
// the export folder (and the recorded path) after the customer all the same.
TEST_F(RoadTest, TheStartUpPassNamesTheExportFolderAfterTheCustomer) {
    model->storageSettings().setAutosaveEnabled(true);
    storeUnarchivedFinal(model->db(), "start-1", "RE-2025-001");
    // No refresh has run, so the model knows no organisations yet; the folder name must come from
    // elsewhere.
    ASSERT_TRUE(model->organizations().empty()) << "no refresh has run";

    QCoro::waitFor(model->archiveMissingDocuments());

    const auto expected = folder.path() / "export/2025/Acme GmbH/RE-2025-001.pdf";
    EXPECT_TRUE(ArchiveStore(model->db()).hasArchive("start-1"));
    EXPECT_TRUE(std::filesystem::exists(expected));
    // The folder must not be named after the organisation's URN id "acme".
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "export/2025/acme"));
    EXPECT_EQ(storedPdfPath(model->db(), "start-1"), expected.string());
    EXPECT_EQ(model->lastError(), std::nullopt);
}

// A start-up export that fails stays in lastError through refreshes until the user
// dismisses it, and the archived invoice is exported at the next start.
TEST_F(RoadTest, AFailedStartUpExportStaysVisibleAndIsMadeGoodAtTheNextStart) {
    model->storageSettings().setAutosaveEnabled(true);
    // With no base folder, the pass archives the invoice but owes its export.
    model->storageSettings().setBaseFolderPath(QString());
    storeUnarchivedFinal(model->db(), "start-2", "RE-2025-002");

    QCoro::waitFor(model->archiveMissingDocuments());
    const QString failure =
        QString::fromStdString(std::string(OutputTexts::notExportedPrefix) + OutputTexts::exportFolderMissing);
    EXPECT_TRUE(ArchiveStore(model->db()).hasArchive("start-2"));
    EXPECT_EQ(model->lastError(), failure);
    QCoro::waitFor(model->refresh());
    // Proves the refresh really ran, so keeping lastError is shown to survive a completed refresh.
    EXPECT_FALSE(model->drafts().empty()) << "the refresh ran";
    EXPECT_EQ(model->lastError(), failure) << "a refresh does not wipe it";
    model->setLastError(std::nullopt);
    QCoro::waitFor(model->refresh());
    EXPECT_EQ(model->lastError(), std::nullopt) << "dismissed by the user";

    // The next start, with an export folder: the owed export is written and recorded.
    model->storageSettings().setBaseFolderPath(QString::fromStdString((folder.path() / "export").string()));
    // Background work is drained before the old model is destroyed, so the new model finds settled
    // files.
    model->waitForBackgroundWork();
    model.reset();
    // A new model on the same settings and database acts as the next start; the owed export is
    // still recorded there.
    model = std::make_unique<AppModel>(AppModelOptions{
        .settingsFile = QString::fromStdString((folder.path() / "ledra.ini").string()),
        .suiteSettingsFile = QString::fromStdString((folder.path() / "suite.ini").string()),
        .databaseFile = folder.path() / "data/ledra.sqlite",
        .suite = makeSarvoSuiteAccess(),
        .makeFollower = [](std::function<void()>) { return std::unique_ptr<GraphFollower>(); },
        .webhooks = {.transport = receiverTransport()},
        .clock = clock,
    });
    QCoro::waitFor(model->archiveMissingDocuments());
    const auto expected = folder.path() / "export/2025/Acme GmbH/RE-2025-002.pdf";
    EXPECT_EQ(readFile(expected), ArchiveStore(model->db()).fetch("start-2")->pdf);
    EXPECT_EQ(storedPdfPath(model->db(), "start-2"), expected.string());
    EXPECT_EQ(model->lastError(), std::nullopt);

    // Owed no more: a third start writes nothing again.
    std::filesystem::remove(expected);
    QCoro::waitFor(model->archiveMissingDocuments());
    EXPECT_FALSE(std::filesystem::exists(expected));
}

TEST(RoadOnTemporaryDatabase, NumberingAndExportAreRefused) {
    TemporaryDirectory folder;
    // A file where the database's folder should be: the model falls back to memory.
    writeFileAtomically(folder.path() / "blocked", "x");
    AppModel model(AppModelOptions{
        .settingsFile = QString::fromStdString((folder.path() / "ledra.ini").string()),
        .suiteSettingsFile = QString::fromStdString((folder.path() / "suite.ini").string()),
        .databaseFile = folder.path() / "blocked/ledra.sqlite",
    });
    ASSERT_TRUE(model.isDatabaseTemporary());
    // Each action below must report this same text. lastError is cleared between actions so every
    // refusal is seen on its own.
    const QString refusal = *model.persistenceRefusal();
    QCoro::waitFor(model.finalize("any"));
    EXPECT_EQ(model.lastError(), refusal);
    model.setLastError(std::nullopt);
    QCoro::waitFor(model.cancelInvoice("any"));
    EXPECT_EQ(model.lastError(), refusal);
    model.setLastError(std::nullopt);
    QCoro::waitFor(model.performTransition("invoice_sent", "any", &AppModel::markSentAction));
    EXPECT_EQ(model.lastError(), refusal);
    model.setLastError(std::nullopt);
    // Nothing is exported or counted as failed, yet the refusal is still reported.
    EXPECT_EQ(awaitTask(model.exportAllArchived()), (ExportCounts{}));
    EXPECT_EQ(model.lastError(), refusal);
    // Background work is drained before the model goes out of scope along with its folder.
    model.waitForBackgroundWork();
}

} // namespace
} // namespace ledra::app
