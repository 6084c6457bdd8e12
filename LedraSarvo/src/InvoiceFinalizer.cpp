/*
 * Finalises invoice drafts into numbered records, cancels finalised invoices with a negated
 * counter-invoice, moves invoices to sent or paid, and mirrors each numbered invoice into a shared
 * graph. Finalising and cancelling each run in one writer transaction of the app database.
 * Publication comes afterwards: it writes covers and billed_to edges and an "invoice.issued" event
 * into the core store, then the invoice's node into the projection store, then posts a change
 * signal. Because the node is written last, a node in the graph marks a publication as complete.
 * reconcileGraph uses that, together with the edges and events in the core database, to find
 * invoices whose publication was lost and publish them again in transactional runs that each hold
 * the writer lock only briefly. IssuedLog and CorePublications keep what the core log holds so
 * that a pass does not query it again for every invoice.
 */
#include "LedraSarvo/InvoiceFinalizer.h"

#include "Core/Money.h"
#include "Core/TaxTreatment.h"
#include "Invoicing/InvoiceNumber.h"
#include "Invoicing/InvoiceState.h"
#include "Invoicing/TotalsCalculator.h"
#include "Platform/Calendar.h"
#include "Platform/Checked.h"
#include "Platform/Crypto.h"
#include "SarvoGraph/ChangeBus.h"
#include "SarvoGraph/CoreStore.h"
#include "SarvoGraph/GraphReader.h"
#include "SarvoGraph/MigrationLock.h"
#include "SarvoGraph/ProjectionStore.h"
#include "SarvoGraph/Sarvo.h"
#include "SarvoGraph/URN.h"
#include "Storage/InvoiceStore.h"
#include "Storage/SequenceStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <tuple>

namespace ledra {

using graph::URN;

namespace {

// Absent and empty text count the same, so an empty field of a billing rule never overrides the
// organisation's value.
bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Builds the what() text from the fields the kind uses; the factories below leave the other fields
// empty.
std::string describe(FinalizeError::Kind kind, const std::string& id, const std::string& state,
                     const std::string& field, const std::string& stornoID) {
    switch (kind) {
    case FinalizeError::Kind::notFound: return "invoice not found: " + id;
    case FinalizeError::Kind::notADraft: return "invoice " + id + " is not a draft (" + state + ")";
    case FinalizeError::Kind::emptyDraft: return "draft " + id + " has no lines";
    case FinalizeError::Kind::incompleteSellerProfile: return "seller profile incomplete: " + field;
    case FinalizeError::Kind::notFinalized: return "invoice " + id + " is not finalised";
    case FinalizeError::Kind::alreadyCanceled: return "invoice " + id + " cannot be cancelled";
    case FinalizeError::Kind::stornoAlreadyExists: return "invoice " + id + " is already cancelled by " + stornoID;
    case FinalizeError::Kind::vatFromKleinunternehmer:
        return "draft " + id + " charges VAT although the seller is a Kleinunternehmer";
    }
    // Reached only for a kind value outside the enumerators handled above.
    return "finalize error";
}

// finalize and storno truncate `now` once, so every date they write from it (issue, due,
// finalised, cancelled) holds the same millisecond value.
TimePoint toMillis(TimePoint time) { return std::chrono::time_point_cast<std::chrono::milliseconds>(time); }

// numberYear reads the year from this calendar, so the year of an invoice number follows the
// Berlin calendar whenever it can be built.
Calendar berlinOrCurrent() {
    try {
        return Calendar::berlin();
    } catch (const CalendarError&) {
        return Calendar::current();
    }
}

// Yields nullopt when no row has this id; every caller turns that into notFound or an early
// return.
std::optional<InvoiceRecord> fetchInvoice(sql::Connection& conn, const std::string& id) {
    return InvoiceRecord::fetchOne(conn, id);
}

// The invoice's lines in their printed order; rows of lines inserted at an earlier
// position later (a late day, a re-created automatic line) come after them by rowid.
std::vector<InvoiceLineRecord> fetchLines(sql::Connection& conn, const std::string& invoiceID) {
    std::vector<InvoiceLineRecord> lines;
    for (const auto& row : conn.fetchAll("SELECT * FROM invoice_line WHERE invoice_id = ?1 ORDER BY position ASC, id ASC",
                                         {invoiceID})) {
        lines.push_back(InvoiceLineRecord::fromRow(row));
    }
    return lines;
}

// Tombstones and rows without a position are left out of the emptiness check, the VAT check and
// the cancellation's copied lines. timeEntryURNs, by contrast, skips only tombstones.
bool isKept(const InvoiceLineRecord& line) { return line.origin != "tombstone" && line.position.has_value(); }

// Whether the line adds VAT on the document (a missing or unknown treatment counts as
// standard19, as in the totals).
bool chargesVAT(const InvoiceLineRecord& line) {
    // An unreadable raw value falls back to standard19 through value_or. Such a line counts as
    // charging VAT and makes finalize refuse a Kleinunternehmer's draft.
    const TaxTreatment treatment =
        line.taxTreatment ? taxTreatmentFromRawValue(*line.taxTreatment).value_or(TaxTreatment::standard19)
                          : TaxTreatment::standard19;
    return rateBasisPoints(treatment) != 0;
}

// Only the row with id 1 is read. A missing row yields nullopt, which sellerSnapshot reports as
// the incomplete field "Profil".
std::optional<SellerProfileRecord> fetchSellerProfile(sql::Connection& conn) {
    auto row = conn.fetchOne("SELECT * FROM seller_profile WHERE id = 1");
    if (!row) return std::nullopt;
    return SellerProfileRecord{
        .id = 1,
        .name = row->getOptional<std::string>("name"),
        .addressJSON = row->getOptional<std::string>("address_json"),
        .taxNumber = row->getOptional<std::string>("tax_number"),
        .vatId = row->getOptional<std::string>("vat_id"),
        .contactEmail = row->getOptional<std::string>("contact_email"),
        .contactPhone = row->getOptional<std::string>("contact_phone"),
        .iban = row->getOptional<std::string>("iban"),
        .bic = row->getOptional<std::string>("bic"),
        .bankName = row->getOptional<std::string>("bank_name"),
        .isKleinunternehmer = row->get<bool>("is_kleinunternehmer"),
        .defaultPaymentTermsDays = row->get<int64_t>("default_payment_terms_days"),
        .logoPath = row->getOptional<std::string>("logo_path"),
    };
}

// Malformed JSON yields nullopt instead of throwing, so callers fall back to an empty address with
// country code "DE".
std::optional<PostalAddress> decodeAddress(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    try {
        return decodePostalAddress(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The id part of a URN text as the parser yields it.
std::optional<std::string> urnId(const std::optional<std::string>& text) {
    // Absent or unparseable text gives nullopt. resolveBuyer then uses the whole orgURN text as
    // the id, and invoiceNode omits the prop.
    if (!text) return std::nullopt;
    auto urn = URN::parse(*text);
    if (!urn) return std::nullopt;
    return urn->id();
}

std::string compact(const nlohmann::json& value) { return value.dump(); }

// The core log's "minSeq": above 0 once older events were trimmed away.
int64_t loggedMinSeq(sql::Connection& conn) {
    // A missing key reads as 0, meaning the log was never trimmed. A value that is not a number is
    // treated as trimmed (see below).
    auto text = conn.fetchValue<std::string>("SELECT value FROM meta WHERE key = 'minSeq'");
    if (!text) return 0;
    try {
        return std::stoll(*text);
    } catch (const std::exception&) {
        return 1; // unreadable: the log may have been trimmed
    }
}

// Whether "invoice.issued" still has to be written: not when the core log holds it;
// yes when the log lacks it and was never trimmed; otherwise (and when the log
// cannot be read) only for an invoice that had no node yet.
bool issuedEventNeeded(graph::CoreStore& core, const URN& urn, bool nodeExisted) {
    // When the log cannot be read, an invoice whose node already exists is taken to have its
    // event. One without a node gets the event.
    try {
        return core.pool().read([&](sql::Connection& conn) {
            // A row found here is proof enough; LIMIT 1 stops at the first match.
            if (conn.fetchValue<int64_t>("SELECT 1 FROM event_log WHERE type = ?1 AND urn = ?2 LIMIT 1",
                                         {std::string(graph::EventType::invoiceIssued), urn.description()})) {
                return false;
            }
            // Example: the event is not found and minSeq is 500. With an existing node the answer
            // is false, because the event may have been trimmed away. With no node it is true.
            return loggedMinSeq(conn) == 0 || !nodeExisted;
        });
    } catch (const std::exception&) {
        return !nodeExisted;
    }
}

void appendEvent(const char* type, const URN& urn, const std::string& payload) {
    // Each call opens its own CoreStore. storno and markPaid append their single event through it
    // after the app database has committed.
    graph::CoreStore core;
    core.appendEvent(type, urn, payload, graph::App::ledra);
}

// The core writes of one publication, in their order: the covers edges, the
// billed_to edge and "invoice.issued" when `issuedNeeded` says so. The invoice's node
// follows them (writeNode): a node in the graph says its publication is complete, and
// one that failed half-way is missing its node, so reconciliation finds it again.
void writeCorePublication(graph::CoreStore& core, const InvoiceRecord& invoice,
                          const std::vector<InvoiceLineRecord>& lines, const URN& urn,
                          const std::function<bool()>& issuedNeeded, TimePoint now) {
    // The list is sorted and free of duplicates. It also feeds the event payload, so texts that
    // fail to parse below still appear in entryURNs.
    auto entryTexts = InvoiceFinalizer::timeEntryURNs(lines);
    for (const auto& text : entryTexts) {
        auto entry = URN::parse(text);
        if (!entry) continue;
        core.upsert(graph::Edge{.id = randomUUID(),
                                .from = urn,
                                .to = *entry,
                                .type = graph::EdgeType::covers,
                                .propsJSON = std::nullopt,
                                .createdBy = graph::App::ledra,
                                .createdAt = now});
    }
    // An orgURN that does not parse gets no billed_to edge. CorePublications::complete skips that
    // check in the same case, so such an invoice is not queued again because of it.
    if (auto org = URN::parse(invoice.orgURN)) {
        core.upsert(graph::Edge{.id = randomUUID(),
                                .from = urn,
                                .to = *org,
                                .type = graph::EdgeType::billedTo,
                                .propsJSON = std::nullopt,
                                .createdBy = graph::App::ledra,
                                .createdAt = now});
    }
    // Consulted only after the edges are written. publish passes a fresh lookup in the log;
    // reconcileGraph passes one answered from its IssuedLog.
    if (issuedNeeded()) {
        core.appendEvent(graph::EventType::invoiceIssued, urn,
                         InvoiceFinalizer::eventPayloadJSON(invoice, *invoice.number, entryTexts, {}),
                         graph::App::ledra);
    }
}

void writeNode(graph::ProjectionStore& projection, const InvoiceRecord& invoice, const URN& urn, TimePoint now) {
    projection.upsert(InvoiceFinalizer::invoiceNode(invoice, *invoice.number, urn, now));
}

// The "invoice.issued" events of the core log as a reconciliation pass needs them:
// read in full at the first look, later only what was appended since, so that the
// log (which has no index on its type or URN) is not scanned for every invoice.
// The pass looks while it holds the writer lock, so nothing is appended between its
// look and its own appends.
class IssuedLog {
public:
    // Reads the events appended since the last look; a failed read leaves the log
    // unknown until a later look succeeds.
    void catchUp(graph::CoreStore& core) {
        try {
            core.pool().read([&](sql::Connection& conn) {
                // An empty log gives NULL for max(seq), which value_or turns into 0.
                const int64_t last = conn.fetchValue<int64_t>("SELECT max(seq) FROM event_log").value_or(0);
                // Only the window (seenThrough_, last] is read. Events appended after max(seq) was
                // taken are left for the next look, and the first look, with seenThrough_ at 0,
                // reads the whole log.
                auto statement = conn.prepare("SELECT urn FROM event_log WHERE seq > ?1 AND seq <= ?2 AND type = ?3");
                statement.bindAll({seenThrough_, last, std::string(graph::EventType::invoiceIssued)});
                while (statement.step())
                    urns_.insert(statement.row()[0].asText());
                // Read again at every look because the log can be trimmed between looks.
                minSeq_ = loggedMinSeq(conn);
                // max keeps the mark from moving back if max(seq) comes out lower than at an
                // earlier look.
                seenThrough_ = std::max(seenThrough_, last);
            });
            known_ = true;
        } catch (const std::exception&) {
            // urns_ and seenThrough_ are kept. needed() falls back to the node rule until a look
            // succeeds.
            known_ = false;
        }
    }
    // As issuedEventNeeded, from what the log held at the last look and what the pass
    // appended since.
    bool needed(const URN& urn, bool nodeExisted) const {
        // Same fallback as issuedEventNeeded when the log could not be read.
        if (!known_) return !nodeExisted;
        if (urns_.count(urn.description())) return false;
        return minSeq_ == 0 || !nodeExisted;
    }
    // Called only after a run's core transaction committed, so events of a rolled-back attempt are
    // never recorded.
    void appended(const std::string& urn) { urns_.insert(urn); }

private:
    std::set<std::string> urns_;
    int64_t seenThrough_ = 0;
    int64_t minSeq_ = 0;
    bool known_ = false;
};

// How long and for how many publications a reconciliation pass holds the writer lock
// at a time, and how long it leaves it to others before it takes it again: far inside
// the lock's 30 s lifetime, and more than the 20 ms in which a waiting writer looks
// again.
constexpr std::chrono::milliseconds passLockHold{500};
// Caps a run at 2000 publications even when the 500 ms hold has not run out.
constexpr size_t passBatchLimit = 2000;
// With the 20 ms poll interval named above, the gap between runs is 60 ms.
constexpr std::chrono::milliseconds passLockGap{3 * graph::MigrationLock::pollInterval};
// The slices in which the pass waits for the lock, so that a stop ends the wait.
constexpr std::chrono::milliseconds passLockSlice{100};

// Runs body under the writer lock of `core`, waiting for it as long as every core
// write does but in slices; false (body not run) when a stop ends the wait first.
bool withPassLock(graph::CoreStore& core, const std::stop_token& stop, const std::function<void()>& body) {
    // The total wait is bounded by the default lock timeout of a core store. When it has passed,
    // the lockTimeout error propagates to the caller.
    const auto deadline = std::chrono::steady_clock::now() + graph::CoreStoreOptions{}.lockTimeout;
    for (;;) {
        bool entered = false;
        try {
            // Each attempt waits at most 100 ms, so a stop is noticed within about one slice.
            core.withWriterLock(passLockSlice, [&] {
                entered = true;
                body();
            });
            return true;
        } catch (const graph::SarvoError& error) {
            // `entered` separates failing to get the lock from an error thrown by body. Body's
            // errors, including a lockTimeout raised inside it, are rethrown unchanged.
            if (entered || error.kind() != graph::SarvoError::Kind::lockTimeout) throw;
            if (std::chrono::steady_clock::now() >= deadline) throw;
        }
        // Checked only after a slice timed out. A stop that arrives while body runs is for body to
        // handle.
        if (stop.stop_requested()) return false;
    }
}

} // namespace

// What the core database holds of the invoices' publications: their edges and,
// while the event log was never trimmed, their "invoice.issued" events.
struct InvoiceFinalizer::CorePublications {
    // Holds the edges leaving invoice URNs, keyed as (from, to, type) with the types in their text
    // form.
    std::set<std::tuple<std::string, std::string, std::string>> edges; // from, to, type
    std::set<std::string> issued;
    // True only when the log's minSeq is 0. Only then does a missing event show that it was never
    // written.
    bool logComplete = false;

    // Mirrors writeCorePublication: a covers edge for each parseable entry, a billed_to edge when
    // orgURN parses, and the event only while the log is complete.
    bool complete(const InvoiceRecord& invoice, const URN& urn, const std::vector<std::string>& entryURNs) const {
        const std::string from = urn.description();
        for (const auto& text : entryURNs) {
            auto entry = URN::parse(text);
            if (entry
                && !edges.count(
                    {from, entry->description(), std::string(graph::edgeTypeText(graph::EdgeType::covers))})) {
                return false;
            }
        }
        auto org = URN::parse(invoice.orgURN);
        if (org
            && !edges.count({from, org->description(), std::string(graph::edgeTypeText(graph::EdgeType::billedTo))})) {
            return false;
        }
        // In a trimmed log an absent event may simply have been trimmed, so it is not required.
        // Example: with minSeq 500, an invoice that has its edges counts as complete with or
        // without its event.
        return !logComplete || issued.count(from);
    }
};

// Opens the core database read-only and directly. It yields nullopt when the file is missing or
// any read throws; reconcileGraph then judges by nodes alone.
std::optional<InvoiceFinalizer::CorePublications> InvoiceFinalizer::readCorePublications() {
    try {
        auto file = graph::SarvoContainer::coreDatabaseURL();
        std::error_code error;
        // An error from exists() counts as a missing file.
        if (!std::filesystem::exists(file, error)) return std::nullopt;
        sql::Connection conn(file.string(), sql::OpenMode::readOnly);
        graph::setBusyTimeout(conn);
        CorePublications published;
        // `low` is the URN text for the id "x" without its final character, taken as the text
        // every invoice URN begins with.
        const std::string prefix = invoiceURN("x").description();
        const std::string low = prefix.substr(0, prefix.size() - 1);
        auto edges = conn.prepare("SELECT fromUrn, toUrn, type FROM edges WHERE fromUrn >= ?1 AND fromUrn < ?2");
        // The upper bound raises low's last character by one, so the half-open range holds every
        // text starting with low. For an illustrative low of "p:q:", the range is ["p:q:",
        // "p:q;").
        edges.bindAll({low, low.substr(0, low.size() - 1) + char(low.back() + 1)});
        while (edges.step()) {
            auto row = edges.row();
            published.edges.insert({row[0].asText(), row[1].asText(), row[2].asText()});
        }
        // Every "invoice.issued" URN in the log is read once per pass instead of once per invoice.
        auto issued = conn.prepare("SELECT urn FROM event_log WHERE type = ?1");
        issued.bindAll({std::string(graph::EventType::invoiceIssued)});
        while (issued.step())
            published.issued.insert(issued.row()[0].asText());
        published.logComplete = loggedMinSeq(conn) == 0;
        return published;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// MARK: errors

InvoiceFinalizer::FinalizeError::FinalizeError(Kind kind, std::string id, std::string state, std::string field,
                                               std::string stornoID)
    : std::runtime_error(describe(kind, id, state, field, stornoID)), kind_(kind), id_(std::move(id)),
      state_(std::move(state)), field_(std::move(field)), stornoID_(std::move(stornoID)) {}

FinalizeError FinalizeError::notFound(std::string id) { return {Kind::notFound, std::move(id), {}, {}, {}}; }
FinalizeError FinalizeError::notADraft(std::string id, std::string state) {
    return {Kind::notADraft, std::move(id), std::move(state), {}, {}};
}
FinalizeError FinalizeError::emptyDraft(std::string id) { return {Kind::emptyDraft, std::move(id), {}, {}, {}}; }
FinalizeError FinalizeError::incompleteSellerProfile(std::string field) {
    return {Kind::incompleteSellerProfile, {}, {}, std::move(field), {}};
}
FinalizeError FinalizeError::notFinalized(std::string id) { return {Kind::notFinalized, std::move(id), {}, {}, {}}; }
FinalizeError FinalizeError::alreadyCanceled(std::string id) {
    return {Kind::alreadyCanceled, std::move(id), {}, {}, {}};
}
FinalizeError FinalizeError::vatFromKleinunternehmer(std::string id) {
    return {Kind::vatFromKleinunternehmer, std::move(id), {}, {}, {}};
}
// The cancelled invoice's id goes into id_; the id of the existing cancellation is kept separately
// for the message.
FinalizeError FinalizeError::stornoAlreadyExists(std::string originalID, std::string stornoID) {
    return {Kind::stornoAlreadyExists, std::move(originalID), {}, {}, std::move(stornoID)};
}

// MARK: parties

Buyer buyerSnapshot(const std::optional<OrgOption>& org, const std::string& fallbackName,
                    const std::optional<BillingRuleRecord>& rule) {
    // Name precedence: the rule's non-empty billing name, then the organisation's name, then
    // fallbackName (the org id resolveBuyer passes).
    Buyer buyer;
    if (rule && nonEmpty(rule->billingName))
        buyer.name = *rule->billingName;
    else if (org)
        buyer.name = org->name;
    else
        buyer.name = fallbackName;

    // The rule's address is used only if it decodes. Otherwise the address is empty with country
    // "DE", carrying the organisation's address text as its single line when there is one.
    std::optional<PostalAddress> ruleAddress = rule ? decodeAddress(rule->billingAddressJSON) : std::nullopt;
    if (ruleAddress) {
        buyer.address = *ruleAddress;
    } else {
        buyer.address = PostalAddress{.lines = {}, .postalCode = "", .city = "", .countryCode = "DE"};
        if (org && org->address) buyer.address.lines.push_back(*org->address);
    }
    // With neither a rule value nor an organisation, vatId keeps the default of a fresh Buyer.
    if (rule && nonEmpty(rule->vatId))
        buyer.vatId = rule->vatId;
    else if (org)
        buyer.vatId = org->vatId;
    // The buyer reference and email come only from the rule; the organisation never supplies them.
    if (rule && nonEmpty(rule->buyerReference)) buyer.buyerReference = rule->buyerReference;
    if (rule && nonEmpty(rule->buyerEmail)) buyer.email = rule->buyerEmail;
    return buyer;
}

InvoiceFinalizer::InvoiceFinalizer(AppDatabase db) : db_(std::move(db)) {}

// The checks run in order, so a profile lacking both name and IBAN reports "Name". Every other
// field is optional: the address falls back to an empty "DE" address and a missing email becomes
// "".
Seller InvoiceFinalizer::sellerSnapshot(const std::optional<SellerProfileRecord>& profile) {
    if (!profile) throw FinalizeError::incompleteSellerProfile("Profil");
    if (!nonEmpty(profile->name)) throw FinalizeError::incompleteSellerProfile("Name");
    if (!nonEmpty(profile->iban)) throw FinalizeError::incompleteSellerProfile("IBAN");
    return Seller{
        .name = *profile->name,
        .address = decodeAddress(profile->addressJSON)
                       .value_or(PostalAddress{.lines = {}, .postalCode = "", .city = "", .countryCode = "DE"}),
        .taxNumber = profile->taxNumber,
        .vatId = profile->vatId,
        .contactEmail = profile->contactEmail.value_or(""),
        .contactPhone = profile->contactPhone,
        .iban = *profile->iban,
        .bic = profile->bic,
        .bankName = profile->bankName,
        .isKleinunternehmer = profile->isKleinunternehmer,
    };
}

// finalize and storno both key the invoice sequence by this year.
int InvoiceFinalizer::numberYear(TimePoint date) { return berlinOrCurrent().components(date).year; }

// The snapshots are stored on the invoice, so an issued document keeps the parties as they were
// when it was finalised.
std::string InvoiceFinalizer::snapshotJSON(const Buyer& buyer) { return nlohmann::json(toJson(buyer)).dump(); }
std::string InvoiceFinalizer::snapshotJSON(const Seller& seller) { return nlohmann::json(toJson(seller)).dump(); }

Buyer InvoiceFinalizer::resolveBuyer(const std::string& invoiceID) const {
    // Read through the reader, outside finalize's write transaction; finalize checks the invoice
    // again inside it.
    auto invoice = db_.reader()->read([&](sql::Connection& conn) { return fetchInvoice(conn, invoiceID); });
    if (!invoice) throw FinalizeError::notFound(invoiceID);
    std::string orgId = urnId(invoice->orgURN).value_or(invoice->orgURN);
    std::optional<OrgOption> org;
    try {
        // Failures of the organisation or rule lookups are swallowed, so the buyer can still be
        // composed from the fallback name.
        for (auto& option : LedraSarvoContext().organizations()) {
            if (graph::sameURNId(option.id, orgId)) {
                org = std::move(option);
                break;
            }
        }
    } catch (const std::exception&) {
        // Composed without the organisation.
    }
    std::optional<BillingRuleRecord> rule;
    try {
        rule = BillingRuleStore(db_).rule(invoice->orgURN);
    } catch (const std::exception&) {
        // Composed without the rule.
    }
    return buyerSnapshot(org, orgId, rule);
}

// MARK: finalising

InvoiceRecord InvoiceFinalizer::finalize(const std::string& id, const std::optional<Buyer>& buyer,
                                         TimePoint now) const {
    // The buyer is resolved before the write begins, because resolveBuyer uses its own reader and
    // the organisation context.
    Buyer resolved = buyer ? *buyer : resolveBuyer(id);
    now = toMillis(now);
    return db_.writer()->write([&](sql::Connection& conn) {
        auto invoice = fetchInvoice(conn, id);
        if (!invoice) throw FinalizeError::notFound(id);
        if (invoice->state != "draft") throw FinalizeError::notADraft(id, invoice->state);
        auto lines = fetchLines(conn, id);
        // The draft counts as empty when it has no kept line, even if tombstones or unpositioned
        // rows remain.
        if (std::none_of(lines.begin(), lines.end(), isKept)) throw FinalizeError::emptyDraft(id);
        // Read inside the same transaction, so a profile change cannot fall between this check and
        // the stored snapshot.
        Seller seller = sellerSnapshot(fetchSellerProfile(conn));
        // VAT shown on an invoice is owed, also by a Kleinunternehmer.
        if (seller.isKleinunternehmer
            && std::any_of(lines.begin(), lines.end(),
                           [](const InvoiceLineRecord& line) { return isKept(line) && chargesVAT(line); })) {
            // All refusals come before the sequence value is drawn below.
            throw FinalizeError::vatFromKleinunternehmer(id);
        }

        int year = numberYear(now);
        // Drawn on the transaction's own connection, so the number belongs to this write.
        int64_t sequence = SequenceStore().nextValue(SequenceStore::invoiceSequenceName, year, conn);
        invoice->number = InvoiceNumber::format(year, sequence);
        invoice->issueDate = now;
        // 14 days when the invoice has no terms of its own. The due date is counted with the
        // current calendar, not the Berlin one.
        int64_t days = invoice->paymentTermsDays.value_or(14);
        try {
            invoice->dueDate = Calendar::current().addingDays(static_cast<int>(days), now);
        } catch (const std::exception&) {
            // If the date arithmetic fails, the invoice is due on its issue date.
            invoice->dueDate = now;
        }
        invoice->buyerSnapshotJSON = snapshotJSON(resolved);
        invoice->sellerSnapshotJSON = snapshotJSON(seller);
        // The new state comes from transition(draft, final) instead of a literal.
        invoice->state = rawValue(transition(InvoiceState::draft, InvoiceState::final));
        invoice->finalizedAt = now;
        // Only the app database is written. The invoice reaches the graph when publish runs or
        // when reconcileGraph finds it.
        invoice->update(conn);
        return *invoice;
    });
}

// MARK: graph

URN InvoiceFinalizer::invoiceURN(const std::string& id) { return URN(graph::App::ledra, "invoice", id); }

graph::Node InvoiceFinalizer::invoiceNode(const InvoiceRecord& invoice, const std::string& number, const URN& urn,
                                          TimePoint now) {
    // The props carry the node's searchable summary: number, state, amounts and currency.
    nlohmann::json props = {
        {"number", number},
        {"state", invoice.state},
        {"netCents", invoice.netCents},
        {"grossCents", invoice.grossCents},
        {"currencyCode", invoice.currencyCode},
    };
    // Optional props are set only when present, so a URN that fails to parse or an unset date
    // leaves its key out.
    if (auto orgId = urnId(invoice.orgURN)) props["orgId"] = *orgId;
    if (auto engagementId = urnId(invoice.engagementURN)) props["engagementId"] = *engagementId;
    if (invoice.issueDate) props["issueDate"] = graph::SarvoDate::string(*invoice.issueDate);
    if (invoice.deliveryStart) props["deliveryStart"] = graph::SarvoDate::string(*invoice.deliveryStart);
    if (invoice.deliveryEnd) props["deliveryEnd"] = graph::SarvoDate::string(*invoice.deliveryEnd);
    std::string propsJSON;
    try {
        // If serialising fails, the node is still written, with empty props.
        propsJSON = compact(props);
    } catch (const std::exception&) {
        propsJSON = "{}";
    }
    return graph::makeNode({
        .urn = urn,
        .title = number,
        .subtitle = Money{.cents = invoice.grossCents, .currencyCode = invoice.currencyCode}.formattedDE(),
        .timestamp = invoice.issueDate ? *invoice.issueDate : now,
        .propsJSON = propsJSON,
        .searchText = number + " " + invoice.orgURN,
        .updatedAt = now,
    });
}

// Example: lines carrying ["a","b"] and ["b"] give ["a","b"]. The set sorts and removes
// duplicates, so the result does not depend on line order.
std::vector<std::string> InvoiceFinalizer::timeEntryURNs(const std::vector<InvoiceLineRecord>& lines) {
    std::set<std::string> urns;
    for (const auto& line : lines) {
        if (line.origin == "tombstone") continue;
        for (auto& urn : graph::decodeStringList(line.sourceTimeEntryURNsJSON))
            urns.insert(std::move(urn));
    }
    return {urns.begin(), urns.end()};
}

std::string InvoiceFinalizer::eventPayloadJSON(const InvoiceRecord& invoice, const std::string& number,
                                               const std::vector<std::string>& entryURNs,
                                               const std::map<std::string, std::string>& extra) {
    nlohmann::json payload = {
        {"invoiceURN", invoiceURN(invoice.id).description()},
        {"number", number},
        {"orgURN", invoice.orgURN},
        {"entryURNs", entryURNs},
        {"grossCents", invoice.grossCents},
        {"currencyCode", invoice.currencyCode},
    };
    // An extra key overwrites a base key of the same name. storno adds "stornoNumber" this way.
    for (const auto& [key, value] : extra)
        payload[key] = value;
    try {
        return compact(payload);
    } catch (const std::exception&) {
        return "{}";
    }
}

void InvoiceFinalizer::publish(const std::string& id, TimePoint now) const {
    // Invoice and lines come from one read, outside any write.
    auto [invoice, lines] = db_.reader()->read([&](sql::Connection& conn) {
        return std::pair{fetchInvoice(conn, id), fetchLines(conn, id)};
    });
    // Only invoices that have left the draft state and carry a number can be published.
    if (!invoice || invoice->state == "draft" || !invoice->number) throw FinalizeError::notFinalized(id);
    URN urn = invoiceURN(invoice->id);

    // Checked before any write. If the check fails, the invoice is treated as having no node, so
    // the event is written unless the log already holds it.
    bool nodeExisted = false;
    try {
        graph::GraphReader reader;
        nodeExisted = reader.node(urn).has_value();
    } catch (const std::exception&) {
        nodeExisted = false;
    }

    graph::ProjectionStore projection(graph::App::ledra);
    graph::CoreStore core;
    // The core and projection writes are separate. If publish fails before writeNode, the node is
    // missing and reconcileGraph finds the invoice again.
    writeCorePublication(core, *invoice, lines, urn, [&] { return issuedEventNeeded(core, urn, nodeExisted); }, now);
    writeNode(projection, *invoice, urn, now);
    graph::ChangeBus::shared().post();
}

// Only the node is rewritten, with no edges or events, and only for a numbered invoice; otherwise
// nothing happens.
void InvoiceFinalizer::updateGraphNode(const std::string& id, TimePoint now) const {
    auto invoice = db_.reader()->read([&](sql::Connection& conn) { return fetchInvoice(conn, id); });
    if (!invoice || !invoice->number) return;
    graph::ProjectionStore projection(graph::App::ledra);
    projection.upsert(invoiceNode(*invoice, *invoice->number, invoiceURN(invoice->id), now));
}

void InvoiceFinalizer::reconcileGraph(TimePoint now, std::stop_token stop) const {
    struct Published {
        InvoiceRecord invoice;
        std::vector<InvoiceLineRecord> lines;
        bool nodeExisted = false;
    };
    // All numbered, non-draft invoices and their lines come from one read. `index` maps each
    // invoice id to its position in the list.
    auto invoices = db_.reader()->read([](sql::Connection& conn) {
        std::vector<Published> list;
        std::map<std::string, size_t> index;
        for (const auto& row : conn.fetchAll("SELECT * FROM invoice WHERE state <> 'draft' AND number IS NOT NULL")) {
            auto invoice = InvoiceRecord::fromRow(row);
            index[invoice.id] = list.size();
            list.push_back({std::move(invoice), {}});
        }
        if (list.empty()) return list;
        // The join repeats the filter of the invoice query. Line order does not matter here
        // because timeEntryURNs sorts its result.
        for (const auto& row : conn.fetchAll("SELECT l.* FROM invoice_line l JOIN invoice i ON i.id = l.invoice_id "
                                             "WHERE i.state <> 'draft' AND i.number IS NOT NULL")) {
            auto line = InvoiceLineRecord::fromRow(row);
            auto found = index.find(line.invoiceID);
            if (found != index.end()) list[found->second].lines.push_back(std::move(line));
        }
        return list;
    });
    if (invoices.empty()) return;
    // Without a reader, nodeExisted stays false for every invoice, so all of them become pending.
    std::unique_ptr<graph::GraphReader> reader;
    try {
        reader = std::make_unique<graph::GraphReader>();
    } catch (const std::exception&) {
        reader.reset();
    }
    // Without a readable core database only missing nodes can be told.
    std::optional<CorePublications> published = readCorePublications();
    std::vector<Published*> pending;
    for (auto& entry : invoices) {
        if (stop.stop_requested()) return;
        URN urn = invoiceURN(entry.invoice.id);
        if (reader) {
            try {
                entry.nodeExisted = reader->node(urn).has_value();
            } catch (const std::exception&) {
                entry.nodeExisted = false;
            }
        }
        // An invoice is pending when its node is missing or, if the core database could be read,
        // when an edge or the required event is missing.
        if (!entry.nodeExisted
            || (published && !published->complete(entry.invoice, urn, timeEntryURNs(entry.lines)))) {
            pending.push_back(&entry);
        }
    }
    // The graph reader is released before any writing starts.
    reader.reset();
    if (pending.empty() || stop.stop_requested()) return;

    // The stores stay open for the whole pass. The pass publishes in runs: it holds the
    // writer lock for a run at a time and leaves it to other writers between runs. A
    // run's core writes are one transaction and its nodes, written after that commit,
    // another, so the run is published whole or, when it fails or a stop comes before
    // the core commit, not at all: a stop rolls the open run back, and the next pass
    // publishes it once. Each publication's writes keep publish()'s order. One change
    // signal ends the pass.
    graph::ProjectionStore projection(graph::App::ledra);
    graph::CoreStore core;
    // Starts unknown; the first catchUp under the lock reads the whole log.
    IssuedLog issued;
    size_t next = 0;
    // Its destructor posts once if any run committed, also when the pass ends early or with an
    // exception.
    struct Signal {
        bool changed = false;
        ~Signal() {
            if (changed) graph::ChangeBus::shared().post();
        }
    } changeSignal;
    // Thrown inside the core transaction so that a stop rolls back the open run.
    struct Stopped {};
    while (next < pending.size() && !stop.stop_requested()) {
        // There is no gap before the first run; between runs, other writers get the lock.
        if (next > 0) std::this_thread::sleep_for(passLockGap);
        const bool taken = withPassLock(core, stop, [&] {
            // Looks under the lock, so nothing can be appended between this look and the run's
            // appends.
            issued.catchUp(core);
            const auto deadline = std::chrono::steady_clock::now() + passLockHold;
            // A run ends at passBatchLimit entries or at the deadline. The end == next test lets
            // the first entry run regardless, so every run makes progress even if one publication
            // exceeds the hold time.
            const size_t last = std::min(pending.size(), next + passBatchLimit);
            size_t end = next;
            std::set<std::string> appended;
            try {
                // Run again from its start when the database was busy.
                core.transaction([&] {
                    // The transaction may run this closure again, so `end` and `appended` start
                    // over on each attempt.
                    end = next;
                    appended.clear();
                    while (end < last && (end == next || std::chrono::steady_clock::now() < deadline)) {
                        if (stop.stop_requested()) throw Stopped{};
                        const Published& entry = *pending[end];
                        const URN urn = invoiceURN(entry.invoice.id);
                        writeCorePublication(core, entry.invoice, entry.lines, urn, [&] {
                            // `appended` collects this attempt's events. `issued` is updated only
                            // after the commit, so an attempt that is rolled back leaves no trace
                            // in it.
                            if (appended.count(urn.description()) || !issued.needed(urn, entry.nodeExisted))
                                return false;
                            appended.insert(urn.description());
                            return true;
                        }, now);
                        ++end;
                    }
                    // Quitting does not wait for the run's nodes.
                    if (stop.stop_requested()) throw Stopped{};
                });
            } catch (const Stopped&) {
                // The run was rolled back and `next` is unchanged. withPassLock still returns
                // true, and the loop condition then sees the stop and ends.
                return;
            }
            for (const auto& urn : appended)
                issued.appended(urn);
            // The run's core writes are in: its nodes follow whether or not a stop came
            // meanwhile (a moment's work).
            changeSignal.changed = true;
            projection.transaction([&] {
                for (size_t index = next; index < end; ++index) {
                    const Published& entry = *pending[index];
                    writeNode(projection, entry.invoice, invoiceURN(entry.invoice.id), now);
                }
            });
            // `next` advances only once the nodes are written. An exception from the projection
            // escapes through withPassLock and ends the pass.
            next = end;
        });
        // False means a stop ended the wait for the lock.
        if (!taken) return;
    }
}

// MARK: cancellation and state actions

std::optional<std::string> InvoiceFinalizer::negatedTaxBreakdownJSON(const std::optional<std::string>& text) {
    // Yields nullopt for absent or unparseable text, for a non-array, or when any bucket is not an
    // object. All of this is checked before any value changes.
    if (!text) return std::nullopt;
    nlohmann::json buckets = nlohmann::json::parse(*text, nullptr, false);
    if (buckets.is_discarded() || !buckets.is_array()) return std::nullopt;
    for (auto& bucket : buckets) {
        if (!bucket.is_object()) return std::nullopt;
    }
    for (auto& bucket : buckets) {
        // Only these two keys are negated. Other keys, and values that are not integers, pass
        // through unchanged.
        for (const char* key : {"baseCents", "taxCents"}) {
            auto it = bucket.find(key);
            if (it == bucket.end()) continue;
            if (it->is_number_unsigned()) {
                // Example: an unsigned 1900 becomes -1900. A value above the int64 maximum throws
                // ArithmeticOverflow, which leaves storno before anything is written.
                auto value = it->get<uint64_t>();
                if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                    throw ArithmeticOverflow(std::string(key) + " of the tax breakdown cannot be negated");
                }
                *it = -static_cast<int64_t>(value);
            } else if (it->is_number_integer()) {
                *it = checkedNegate(it->get<int64_t>());
            }
        }
    }
    try {
        return buckets.dump();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

InvoiceRecord InvoiceFinalizer::storno(const std::string& id, TimePoint now) const {
    now = toMillis(now);
    struct Written {
        InvoiceRecord storno;
        InvoiceRecord canceled;
        std::vector<std::string> entryURNs;
    };
    Written written = db_.writer()->write([&](sql::Connection& conn) {
        auto original = fetchInvoice(conn, id);
        if (!original) throw FinalizeError::notFound(id);
        // Checked before the state, so a cancelled invoice that already has a cancellation reports
        // stornoAlreadyExists, not alreadyCanceled.
        if (auto existing =
                conn.fetchValue<std::string>("SELECT id FROM invoice WHERE storno_of_invoice_id = ?1 LIMIT 1", {id})) {
            throw FinalizeError::stornoAlreadyExists(id, *existing);
        }
        // Only final or sent invoices with a number can be cancelled; every other state is refused
        // with alreadyCanceled.
        if ((original->state != "final" && original->state != "sent") || !original->number) {
            throw FinalizeError::alreadyCanceled(id);
        }
        std::vector<InvoiceLineRecord> kept;
        for (auto& line : fetchLines(conn, id)) {
            if (isKept(line)) kept.push_back(std::move(line));
        }

        // Every amount is negated before anything is written.
        int64_t netCents = checkedNegate(original->netCents);
        int64_t grossCents = checkedNegate(original->grossCents);
        auto taxBreakdown = negatedTaxBreakdownJSON(original->taxBreakdownJSON);
        std::string stornoID = randomUUID();
        std::vector<InvoiceLineRecord> stornoLines;
        int64_t position = 0;
        for (const auto& line : kept) {
            InvoiceLineRecord copy = line;
            copy.id = randomUUID();
            copy.invoiceID = stornoID;
            // Positions are renumbered 1..n in printed order, which closes gaps left by dropped
            // lines.
            copy.position = ++position;
            copy.origin = "user";
            // A missing quantity counts as 0. Negating keeps the unit price, so the line's net
            // comes out negative.
            copy.quantityMinutes = checkedNegate(line.quantityMinutes.value_or(0));
            // The amount the cancellation prints, which adds up to its net; a stored
            // amount of the cancelled row may predate that rule. Out of range: refused.
            copy.netCents =
                TotalsCalculator::lineNetCents(copy.quantityMinutes.value_or(0), copy.unitPriceCents.value_or(0));
            // With its source links cleared, the cancellation publishes no covers edges. The
            // entries are named instead in the cancellation event, taken from the original's kept
            // lines.
            copy.sourceTimeEntryURNsJSON = std::nullopt;
            copy.sourceMeetingURNsJSON = std::nullopt;
            copy.lineKey = std::nullopt;
            stornoLines.push_back(std::move(copy));
        }

        int year = numberYear(now);
        int64_t sequence = SequenceStore().nextValue(SequenceStore::invoiceSequenceName, year, conn);
        // The row is inserted as a draft; after its lines are inserted, the breakdown, final state
        // and finalisation time are set in the same write. Its due date is its issue date.
        InvoiceRecord storno{
            .id = stornoID,
            .number = InvoiceNumber::format(year, sequence),
            .state = "draft",
            .orgURN = original->orgURN,
            .engagementURN = original->engagementURN,
            .typeCode = 384,
            .issueDate = now,
            .deliveryStart = original->deliveryStart,
            .deliveryEnd = original->deliveryEnd,
            .dueDate = now,
            .buyerSnapshotJSON = original->buyerSnapshotJSON,
            .sellerSnapshotJSON = original->sellerSnapshotJSON,
            .currencyCode = original->currencyCode,
            .netCents = netCents,
            .taxBreakdownJSON = std::nullopt,
            .grossCents = grossCents,
            .paymentTermsDays = original->paymentTermsDays,
            .notes = "Stornorechnung zu " + *original->number,
            .stornoOfInvoiceID = original->id,
            .pdfPath = std::nullopt,
            .createdAt = now,
            .finalizedAt = std::nullopt,
            .sentAt = std::nullopt,
            .paidAt = std::nullopt,
            .canceledAt = std::nullopt,
            .bundleLines = false,
            .templateID = std::nullopt,
        };
        storno.insert(conn);
        for (const auto& line : stornoLines)
            line.insert(conn);
        storno.taxBreakdownJSON = taxBreakdown;
        storno.state = rawValue(transition(InvoiceState::draft, InvoiceState::final));
        storno.finalizedAt = now;
        storno.update(conn);

        auto originalState = invoiceStateFromRawValue(original->state);
        // The state is final or sent here, as checked above, and it moves to canceled through
        // transition().
        original->state = rawValue(transition(*originalState, InvoiceState::canceled));
        original->canceledAt = now;
        original->update(conn);
        return Written{storno, *original, timeEntryURNs(kept)};
    });

    // The graph writes follow the commit: the cancellation is published, the original's node is
    // refreshed to canceled, and "invoice.canceled" is appended with the cancellation's number.
    publish(written.storno.id, now);
    updateGraphNode(written.canceled.id, now);
    appendEvent(graph::EventType::invoiceCanceled, invoiceURN(written.canceled.id),
                eventPayloadJSON(written.canceled, *written.canceled.number, written.entryURNs,
                                 {{"stornoNumber", *written.storno.number}}));
    graph::ChangeBus::shared().post();
    return written.storno;
}

void InvoiceFinalizer::markSent(const std::string& id, TimePoint now) const {
    // InvoiceStore performs the state change; only the node is refreshed, and no event is
    // appended.
    InvoiceStore(db_).transition(id, InvoiceState::sent, now);
    updateGraphNode(id, now);
    graph::ChangeBus::shared().post();
}

void InvoiceFinalizer::markPaid(const std::string& id, TimePoint now) const {
    InvoiceStore(db_).transition(id, InvoiceState::paid, now);
    // Re-read after the transition, so the event payload reflects the paid invoice. An invoice
    // without a number gets no graph update.
    auto invoice = db_.reader()->read([&](sql::Connection& conn) { return fetchInvoice(conn, id); });
    if (!invoice || !invoice->number) return;
    updateGraphNode(id, now);
    appendEvent(graph::EventType::invoicePaid, invoiceURN(invoice->id),
                eventPayloadJSON(*invoice, *invoice->number, {}, {}));
    graph::ChangeBus::shared().post();
}

} // namespace ledra
