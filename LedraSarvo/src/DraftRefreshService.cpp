/*
 * Keeps the draft invoices of the invoice database in step with the time tracker's unbilled time
 * entries. refresh collects candidate entries per organisation, drops those a finished invoice
 * already bills or whose numbers are out of range, groups them by engagement (or client) and
 * currency, has DraftBuilder propose the automatic lines, and turns that into planned rows with
 * plannedRows. Only differing rows are written, and each group re-reads its draft inside the write
 * transaction, replanning when another write changed it since the snapshot. A final sweep strips
 * the automatic lines of every draft no group took. The connection-level members
 * (findOrCreateDraft, loadLines, apply, renumberLines, recomputeTotals) do the same steps directly
 * on the database; renumber and plannedRows repeat them in memory.
 */
#include "LedraSarvo/DraftRefreshService.h"

#include "Platform/Checked.h"
#include "Platform/Crypto.h"
#include "Platform/Log.h"
#include "SarvoGraph/GraphReader.h"
#include "SarvoGraph/Sarvo.h"
#include "SarvoGraph/URN.h"
#include "Storage/TaxBreakdownJSON.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace ledra {

namespace {

const Log& refreshLog() {
    // A function-local static, built on the first call and shared by every log line of the
    // refresh.
    static const Log log("ledra.sarvo", "refresh");
    return log;
}

// Bounds of one time entry's minutes and hourly rate: far beyond any real entry,
// and small enough that the sums and products of draft building stay in int64.
constexpr int64_t maxEntryMinutes = 1'000'000;       // about 1.9 years
constexpr int64_t maxEntryRateCents = 1'000'000'000; // 10 million per hour

bool withinBounds(const TimeEntrySnapshot& entry) {
    // Both bounds are symmetric, so negative values down to -bound pass too; for example 1'000'001
    // billed minutes fail and the entry is skipped.
    auto inRange = [](int64_t value, int64_t bound) { return value >= -bound && value <= bound; };
    // The optional fields are checked only when they hold a value; an absent raw minute count or
    // rounding increment never fails the check.
    return inRange(entry.billedMinutes, maxEntryMinutes) && inRange(entry.effectiveRateCents, maxEntryRateCents)
           && (!entry.rawMinutes || inRange(*entry.rawMinutes, maxEntryMinutes))
           && (!entry.roundingIncrementMinutes || inRange(*entry.roundingIncrementMinutes, maxEntryMinutes));
}

// The text form of the core app's "org" URN; it is the key of the per-organisation lists and the
// value compared with a draft's org_urn.
std::string orgURNText(const std::string& orgId) { return graph::URN(graph::App::core, "org", orgId).description(); }

std::optional<std::string> encodedList(const std::vector<std::string>& list) {
    // An empty list is stored as NULL rather than as an encoded empty list, so the two never
    // differ byte-wise between runs.
    if (list.empty()) return std::nullopt;
    return graph::encodeStringList(list);
}

// `IS ?3` rather than `= ?3` lets a NULL engagement URN match drafts that have no engagement;
// LIMIT 1 keeps the first row when several drafts share the key.
constexpr const char* findDraftSQL = "SELECT * FROM invoice WHERE state = 'draft' AND org_urn = ?1 "
                                     "AND currency_code = ?2 AND engagement_urn IS ?3 LIMIT 1";
// Lines of one draft, with id as tie-break so equal positions still come back in a fixed order.
constexpr const char* draftLinesSQL = "SELECT * FROM invoice_line WHERE invoice_id = ?1 ORDER BY position ASC, id ASC";

// The time entries named by the kept lines of every finished invoice that is not
// cancelled (a cancellation invoice's lines name none).
std::set<std::string> billedTimeEntryURNs(sql::Connection& conn) {
    std::set<std::string> urns;
    auto statement =
        conn.prepare("SELECT l.source_time_entry_urns_json FROM invoice_line l JOIN invoice i ON i.id = l.invoice_id "
                     "WHERE i.state NOT IN ('draft', 'canceled') AND l.origin <> 'tombstone' "
                     "AND l.source_time_entry_urns_json IS NOT NULL");
    // Each line holds an encoded list; the set folds URNs named by several lines into one entry.
    while (statement.step()) {
        for (auto& urn : graph::decodeStringList(statement.row()[0].asText()))
            urns.insert(std::move(urn));
    }
    return urns;
}

// Only the sweep uses these rules, and it passes no entries, so every automatic line of a swept
// draft is dropped.
const BillingRules sweepRules{.grouping = Grouping::perEngagement,
                              .lineGranularity = LineGranularity::perDay,
                              .taxTreatment = TaxTreatment::standard19,
                              .paymentTermsDays = 14,
                              .roundingIncrementMinutes = 0,
                              .roundingMode = RoundingMode::up};

// Byte-exact equality of every column of two line rows: a row is written when any
// stored byte would change.
bool sameLineRow(const InvoiceLineRecord& a, const InvoiceLineRecord& b) {
    // The position is part of the comparison, so a line that only moved counts as changed;
    // writeDifferences then narrows such a change to a position update.
    return std::tie(a.id, a.invoiceID, a.position, a.origin, a.title, a.description, a.quantityMinutes, a.unit,
                    a.unitPriceCents, a.taxTreatment, a.netCents, a.sourceTimeEntryURNsJSON, a.sourceMeetingURNsJSON,
                    a.lineKey)
           == std::tie(b.id, b.invoiceID, b.position, b.origin, b.title, b.description, b.quantityMinutes, b.unit,
                       b.unitPriceCents, b.taxTreatment, b.netCents, b.sourceTimeEntryURNsJSON, b.sourceMeetingURNsJSON,
                       b.lineKey);
}

// The columns of a draft row that the refresh writes, and the bundle flag it reads.
bool sameDraftColumns(const InvoiceRecord& a, const InvoiceRecord& b) {
    // State, number and the other columns are left out, so a draft differing only there counts as
    // unchanged.
    return std::tie(a.id, a.netCents, a.grossCents, a.taxBreakdownJSON, a.deliveryStart, a.deliveryEnd, a.bundleLines)
           == std::tie(b.id, b.netCents, b.grossCents, b.taxBreakdownJSON, b.deliveryStart, b.deliveryEnd,
                       b.bundleLines);
}

bool sameRows(const DraftRefreshService::DraftRows& a, const DraftRefreshService::DraftRows& b) {
    // Two absent drafts with no lines compare equal; this is how an empty plan for a group without
    // a draft is recognised.
    if (a.invoice.has_value() != b.invoice.has_value()) return false;
    if (a.invoice && !sameDraftColumns(*a.invoice, *b.invoice)) return false;
    if (a.lines.size() != b.lines.size()) return false;
    // Lines are matched by id, so the order of the two vectors does not matter, only the set of
    // ids and each row's bytes.
    std::unordered_map<std::string_view, const InvoiceLineRecord*> byId;
    byId.reserve(a.lines.size());
    for (const auto& line : a.lines)
        byId.emplace(line.id, &line);
    for (const auto& line : b.lines) {
        auto found = byId.find(line.id);
        if (found == byId.end() || !sameLineRow(*found->second, line)) return false;
    }
    return true;
}

// The lines as DraftBuilder::refresh sees them. It reads the time entries only of user
// lines and tombstones, so only theirs are decoded.
std::vector<ExistingDraftLine> existingView(const std::vector<InvoiceLineRecord>& lines) {
    std::vector<ExistingDraftLine> existing;
    existing.reserve(lines.size());
    for (const auto& record : lines) {
        // Any origin text other than "user" or "tombstone", "auto" included, is handed to the
        // builder as automatic.
        LineOrigin origin = record.origin == "user"        ? LineOrigin::user
                            : record.origin == "tombstone" ? LineOrigin::tombstone
                                                           : LineOrigin::automatic;
        // Automatic lines get an empty URN list; their stored list is never decoded here.
        existing.push_back({.id = record.id,
                            .origin = origin,
                            .key = record.lineKey,
                            .sourceTimeEntryURNs = origin == LineOrigin::automatic
                                                       ? std::vector<std::string>{}
                                                       : graph::decodeStringList(record.sourceTimeEntryURNsJSON)});
    }
    return existing;
}

InvoiceLineRecord autoLineRecord(const std::string& invoiceID, const DraftRefreshResult::AutoLine& autoLine) {
    const auto& p = autoLine.proposal;
    // Reusing the builder's existing id makes the line an update of the stored row rather than a
    // delete and insert; a new line gets a random UUID.
    return InvoiceLineRecord{
        .id = autoLine.existingId ? *autoLine.existingId : randomUUID(),
        .invoiceID = invoiceID,
        .position = std::nullopt,
        .origin = "auto",
        .title = p.title,
        .description = p.description,
        .quantityMinutes = p.quantityMinutes,
        .unit = "hours",
        .unitPriceCents = p.unitPriceCents,
        .taxTreatment = std::string(rawValue(p.taxTreatment)),
        .netCents = p.netCents,
        .sourceTimeEntryURNsJSON = encodedList(p.sourceTimeEntryURNs),
        .sourceMeetingURNsJSON = encodedList(p.sourceMeetingURNs),
        .lineKey = p.key,
    };
}

// Positions as renumberLines gives them: automatic lines by key, then id; then user
// lines by position (NULL last), then id; tombstones none; other origins unchanged.
void renumber(std::vector<InvoiceLineRecord>& lines) {
    // Pointers into `lines` let the two sorted views set positions in place without reordering the
    // vector; lines of other origins keep their position.
    std::vector<InvoiceLineRecord*> automatic;
    std::vector<InvoiceLineRecord*> user;
    for (auto& line : lines) {
        if (line.origin == "auto")
            automatic.push_back(&line);
        else if (line.origin == "user")
            user.push_back(&line);
        else if (line.origin == "tombstone")
            line.position.reset();
    }
    std::sort(automatic.begin(), automatic.end(), [](const auto* a, const auto* b) {
        // A missing key sorts like an empty one, so such lines come first and are ordered by id
        // among themselves.
        const std::string& ka = a->lineKey ? *a->lineKey : std::string();
        const std::string& kb = b->lineKey ? *b->lineKey : std::string();
        if (ka != kb) return ka < kb;
        return a->id < b->id;
    });
    std::sort(user.begin(), user.end(), [](const auto* a, const auto* b) {
        if (a->position != b->position) {
            // A user line without a position sorts after every positioned one.
            if (!a->position) return false;
            if (!b->position) return true;
            return *a->position < *b->position;
        }
        return a->id < b->id;
    });
    // Positions run 1..n over automatic then user lines; for example two automatic lines keyed "a"
    // and "b" and one user line at position 7 become 1, 2 and 3.
    int64_t position = 0;
    for (auto* line : automatic)
        line->position = ++position;
    for (auto* line : user)
        line->position = ++position;
}

// Loaded order: position ascending (NULL first), then id.
void sortLoaded(std::vector<InvoiceLineRecord>& lines) {
    // After renumber this puts tombstones (no position) first, then automatic, then user lines,
    // the order a draft's rows get when loaded back and compared.
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
        if (a.position != b.position) return a.position < b.position; // nullopt sorts first
        return a.id < b.id;
    });
}

// The new position of a line whose other columns stay.
void setPosition(sql::Connection& conn, const InvoiceLineRecord& line) {
    // The cached statement is prepared once per connection and reused for every moved line.
    conn.cached("UPDATE invoice_line SET position = ?1 WHERE id = ?2").execute({line.position, line.id});
}

// Only the columns the refresh computes, so that nothing else of the draft row can be
// taken back to an older state.
void updateDraftColumns(sql::Connection& conn, const InvoiceRecord& draft) {
    auto time = [](const std::optional<TimePoint>& value) {
        // An absent time binds SQL NULL; a present one is stored in its text form.
        return value ? sql::Value(formatStoredTime(*value)) : sql::Value();
    };
    conn.cached("UPDATE invoice SET net_cents = ?2, gross_cents = ?3, tax_breakdown_json = ?4, "
                "delivery_start = ?5, delivery_end = ?6 WHERE id = ?1")
        .execute({draft.id, draft.netCents, draft.grossCents, draft.taxBreakdownJSON, time(draft.deliveryStart),
                  time(draft.deliveryEnd)});
}

// Writes what differs between the rows as they are and as they should be.
void writeDifferences(sql::Connection& conn, const DraftRefreshService::DraftRows& before,
                      const DraftRefreshService::DraftRows& after) {
    // A new draft row is inserted before any line, since the lines that follow carry its id.
    if (!before.invoice && after.invoice) after.invoice->insert(conn);
    std::unordered_map<std::string_view, const InvoiceLineRecord*> old;
    old.reserve(before.lines.size());
    for (const auto& line : before.lines)
        old.emplace(line.id, &line);
    std::unordered_set<std::string_view> kept;
    kept.reserve(after.lines.size());
    for (const auto& line : after.lines)
        kept.insert(line.id);
    // Deletions come before inserts and updates, so a removed row is gone before the new rows are
    // written.
    for (const auto& line : before.lines) {
        if (!kept.count(line.id)) InvoiceLineRecord::deleteOne(conn, line.id);
    }
    for (const auto& line : after.lines) {
        auto found = old.find(line.id);
        if (found == old.end()) {
            line.insert(conn);
            continue;
        }
        // Rows that are byte-identical are not written at all.
        if (sameLineRow(*found->second, line)) continue;
        InvoiceLineRecord moved = *found->second;
        moved.position = line.position;
        // When the position is the only difference, one column is updated instead of the whole
        // row.
        if (sameLineRow(moved, line))
            setPosition(conn, line);
        else
            line.update(conn);
    }
    // A draft that should no longer exist is deleted last; its planned line list is empty then, so
    // all its lines were deleted above.
    if (before.invoice && !after.invoice) {
        InvoiceRecord::deleteOne(conn, before.invoice->id);
    } else if (before.invoice && after.invoice && !sameDraftColumns(*before.invoice, *after.invoice)) {
        updateDraftColumns(conn, *after.invoice);
    }
}

// The draft rows of the invoice database, read in one transaction.
struct DraftSnapshot {
    // Database order decides which draft find returns when several share a key.
    std::vector<InvoiceRecord> drafts; // in the database's order
    // Keyed by invoice id; a draft without lines has no entry.
    std::unordered_map<std::string, std::vector<InvoiceLineRecord>> lines;
    // Time-entry URNs that finished, non-cancelled invoices already bill.
    std::set<std::string> billed;
    // The seller profile says Kleinunternehmer (§ 19 UStG).
    bool kleinunternehmer = false;

    const InvoiceRecord* find(const std::string& orgURN, const std::optional<std::string>& engagementURN,
                              const std::string& currency) const {
        for (const auto& draft : drafts) {
            if (draft.orgURN == orgURN && draft.currencyCode == currency && draft.engagementURN == engagementURN)
                return &draft;
        }
        return nullptr;
    }
    // The draft with its lines, which move out of the snapshot: each draft is taken
    // by one group or by the sweep.
    DraftRefreshService::DraftRows take(const InvoiceRecord& draft) {
        // The lines are moved out, so each draft must be taken at most once; refresh marks taken
        // drafts in `touched` and the sweep skips them.
        auto found = lines.find(draft.id);
        return {.invoice = draft,
                .lines = found == lines.end() ? std::vector<InvoiceLineRecord>{} : std::move(found->second)};
    }
};

DraftSnapshot readSnapshot(sql::Connection& conn) {
    DraftSnapshot snapshot;
    // Lines are collected by a separate join, so a draft whose lines are read is always one of the
    // drafts listed.
    for (const auto& row : conn.fetchAll("SELECT * FROM invoice WHERE state = 'draft'"))
        snapshot.drafts.push_back(InvoiceRecord::fromRow(row));
    auto lines = conn.prepare("SELECT l.* FROM invoice_line l JOIN invoice i ON i.id = l.invoice_id "
                              "WHERE i.state = 'draft'");
    while (lines.step()) {
        auto line = InvoiceLineRecord::fromRow(lines.row());
        auto& list = snapshot.lines[line.invoiceID];
        list.push_back(std::move(line));
    }
    // Each draft's lines in loaded order, sorted here rather than by the database.
    for (auto& [id, list] : snapshot.lines)
        sortLoaded(list);
    // The billed set and the seller flag come from the same transaction as the drafts, so all
    // three match one state of the database.
    snapshot.billed = billedTimeEntryURNs(conn);
    snapshot.kleinunternehmer =
        conn.fetchValue<int64_t>("SELECT is_kleinunternehmer FROM seller_profile WHERE id = 1").value_or(0) != 0;
    return snapshot;
}

// The draft of a group as it is inside the running transaction.
DraftRefreshService::DraftRows currentRows(sql::Connection& conn, const std::optional<InvoiceRecord>& draft) {
    // No draft gives empty rows, the same as a group that has nothing stored yet.
    DraftRefreshService::DraftRows rows{.invoice = draft, .lines = {}};
    if (!draft) return rows;
    for (const auto& row : conn.cached(draftLinesSQL).fetchAll({draft->id}))
        rows.lines.push_back(InvoiceLineRecord::fromRow(row));
    return rows;
}

} // namespace

// The context is copied; it holds no state of its own.
DraftRefreshService::DraftRefreshService(AppDatabase db, LedraSarvoContext context, Calendar calendar)
    : db_(std::move(db)), context_(context), calendar_(std::move(calendar)) {}

BillingRules DraftRefreshService::rules(const BillingRuleRecord& rule, bool kleinunternehmer) {
    BillingRules rules;
    // Any grouping text other than "perClient" means per engagement.
    rules.grouping = rule.grouping == "perClient" ? Grouping::perClient : Grouping::perEngagement;
    rules.lineGranularity = lineGranularityFromRawValue(rule.lineGranularity).value_or(LineGranularity::perDay);
    // The seller's Kleinunternehmer status overrides the rule's default tax treatment.
    rules.taxTreatment = kleinunternehmer
                             ? TaxTreatment::kleinunternehmer
                             : taxTreatmentFromRawValue(rule.defaultTaxTreatment).value_or(TaxTreatment::standard19);
    rules.paymentTermsDays = rule.paymentTermsDays;
    // An increment below 1 turns rounding off; for example -5 or 0 both give 0.
    rules.roundingIncrementMinutes = rule.roundingIncrementMinutes < 1 ? 0 : rule.roundingIncrementMinutes;
    rules.roundingMode = roundingModeFromRawValue(rule.roundingMode).value_or(RoundingMode::up);
    return rules;
}

std::vector<DraftRefreshService::EntryGroup> DraftRefreshService::groupEntries(std::vector<TimeEntrySnapshot> entries,
                                                                               bool perClient) {
    // The map orders the groups by engagement id (empty when none or per client), then currency,
    // so groups are processed in a fixed order each run.
    std::map<std::pair<std::string, std::string>, EntryGroup> groups;
    for (auto& entry : entries) {
        Key key{.engagementId = perClient ? std::nullopt : entry.engagementId, .currency = entry.currencyCode};
        // An entry without engagement and one with an empty engagement id land in the same group.
        auto& group = groups[{key.engagementId.value_or(""), key.currency}];
        // The group's key is the key of its first entry.
        if (group.entries.empty()) group.key = key;
        group.entries.push_back(std::move(entry));
    }
    std::vector<EntryGroup> ordered;
    ordered.reserve(groups.size());
    for (auto& [sortKey, group] : groups)
        ordered.push_back(std::move(group));
    return ordered;
}

InvoiceRecord DraftRefreshService::newDraft(const std::string& orgURN, const std::optional<std::string>& engagementURN,
                                            const std::string& currency, int64_t paymentTermsDays) {
    // The draft is only built here; it reaches the database when a write inserts it.
    InvoiceRecord draft;
    draft.id = randomUUID();
    draft.state = "draft";
    draft.orgURN = orgURN;
    draft.engagementURN = engagementURN;
    draft.typeCode = 380;
    draft.currencyCode = currency;
    draft.paymentTermsDays = paymentTermsDays;
    // Creation time is truncated to milliseconds.
    draft.createdAt = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    draft.bundleLines = false;
    return draft;
}

DraftRefreshService::DraftRows DraftRefreshService::plannedRows(const InvoiceRecord& draft,
                                                                std::vector<InvoiceLineRecord> lines,
                                                                const DraftRefreshResult& result,
                                                                std::optional<TimePoint> deliveryStart,
                                                                std::optional<TimePoint> deliveryEnd,
                                                                bool kleinunternehmer) {
    // apply: removed automatic lines go, the result's automatic lines are saved by id.
    if (!result.removedAutoLineIds.empty()) {
        // Removed automatic lines go first, so the index below is built over the lines that
        // remain.
        std::unordered_set<std::string_view> removed(result.removedAutoLineIds.begin(),
                                                     result.removedAutoLineIds.end());
        std::erase_if(lines, [&](const InvoiceLineRecord& line) { return removed.count(line.id) != 0; });
    }
    std::unordered_map<std::string, size_t> index;
    index.reserve(lines.size() + result.autoLines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        index.emplace(lines[i].id, i);
    // A line whose id already exists replaces that row in place; any other is appended and indexed
    // so a later duplicate id would replace it too.
    for (const auto& autoLine : result.autoLines) {
        InvoiceLineRecord line = autoLineRecord(draft.id, autoLine);
        auto found = index.find(line.id);
        if (found != index.end()) {
            lines[found->second] = std::move(line);
        } else {
            index.emplace(line.id, lines.size());
            lines.push_back(std::move(line));
        }
    }
    // User lines are recomputed from their own quantity and price, under the Kleinunternehmer
    // treatment when the seller is one.
    for (auto& line : lines) {
        if (line.origin != "user") continue;
        if (kleinunternehmer) line.taxTreatment = std::string(rawValue(TaxTreatment::kleinunternehmer));
        line.netCents = line.documentNetCents();
    }
    // Renumbering then sorting leaves the lines in the order the database would load them, which
    // sameRows and writeDifferences rely on for the same rows.
    renumber(lines);
    sortLoaded(lines);

    // recomputeTotals: no line row left deletes the draft.
    if (lines.empty()) return DraftRows{.invoice = std::nullopt, .lines = {}};
    std::vector<LineInput> inputs;
    inputs.reserve(lines.size());
    for (const auto& line : lines) {
        // Tombstones and lines without a position are left out of the totals.
        if (line.origin != "tombstone" && line.position) inputs.push_back(lineInput(line));
    }
    auto totals = TotalsCalculator::calculate(inputs);
    InvoiceRecord invoice = draft;
    invoice.netCents = totals.totals.netCents;
    invoice.grossCents = totals.totals.grossCents;
    invoice.taxBreakdownJSON = TaxBreakdownJSON::encode(totals.vatBreakdown);
    // The delivery period is changed only when given; the sweep passes the draft's own dates, so
    // they stay as stored.
    if (deliveryStart) invoice.deliveryStart = deliveryStart;
    if (deliveryEnd) invoice.deliveryEnd = deliveryEnd;
    return DraftRows{.invoice = std::move(invoice), .lines = std::move(lines)};
}

// Returns whether anything was written; a stop before the first write returns false, a later stop
// returns what was written so far.
bool DraftRefreshService::refresh(std::stop_token stop) const {
    // One reader of the suite graph serves the meetings and the engagement titles.
    std::unique_ptr<graph::GraphReader> reader;
    try {
        // A failure here is tolerated: a null reader is passed on and engagementTitles falls back
        // to its own reader.
        reader = std::make_unique<graph::GraphReader>();
    } catch (const std::exception&) {
        // Each read below opens its own and reports its own failure.
    }

    // The candidates (billable, no invoice reference, an organisation), moved into
    // one list per organisation as they are read. Keyed
    // by the organisation URN, whose id is lower-cased, so that entries whose
    // organisation ids differ only in case share the one draft they are billed on.
    std::map<std::string, std::vector<TimeEntrySnapshot>> perOrg;
    std::unordered_map<std::string, std::vector<TimeEntrySnapshot>*> byOrgId;
    EngagementNames engagementNames;
    DraftSnapshot snapshot;
    // A stop interrupts the reads where they are.
    try {
        context_.forEachTimeEntry(
            [&](TimeEntrySnapshot&& entry) {
                if (!DraftBuilder::isCandidate(entry)) return;
                // The cache of organisation id to list saves building the URN for every entry;
                // std::map keeps element addresses stable on insertion, so the cached pointers
                // stay valid as perOrg grows.
                auto known = byOrgId.find(*entry.orgId);
                if (known == byOrgId.end())
                    known = byOrgId.emplace(*entry.orgId, &perOrg[orgURNText(*entry.orgId)]).first;
                known->second->push_back(std::move(entry));
            },
            reader.get(), stop);
        try {
            engagementNames = reader ? context_.engagementTitles(*reader) : context_.engagementTitles();
        } catch (const std::exception&) {
            // Lines are built without engagement titles.
        }
        // The suite-graph reader is released before the invoice database is read.
        reader.reset();
        // Everything the groups compare with, read in one transaction.
        snapshot = db_.reader()->read([&stop](sql::Connection& conn) {
            // The guard lets a stop interrupt the running database read.
            const sql::StopGuard guard(conn, [&stop] { return stop.stop_requested(); });
            return readSnapshot(conn);
        });
    } catch (const sql::SqlError& error) {
        // An interruption is swallowed only when a stop was really requested; every other SQL
        // error, and an interruption without a stop, reaches the caller.
        if (error.primaryCode() == sql::ResultCode::interrupted && stop.stop_requested()) return false;
        throw;
    }
    if (stop.stop_requested()) return false;

    // Time that a finished invoice bills stays billed even before the time tracker
    // gives the entry its invoice reference.
    for (auto org = perOrg.begin(); org != perOrg.end();) {
        // Entries that a finished invoice bills, or whose minutes or rate are out of bounds, are
        // dropped; an organisation left with none is removed altogether.
        std::erase_if(org->second, [&](const TimeEntrySnapshot& entry) {
            if (snapshot.billed.count(entry.urn)) return true;
            if (withinBounds(entry)) return false;
            refreshLog().error("time entry " + entry.urn + " skipped: minutes or rate out of range");
            return true;
        });
        // erase returns the next element, so the loop advances in both branches.
        org = org->second.empty() ? perOrg.erase(org) : std::next(org);
    }

    std::set<std::string> orgURNs;
    for (const auto& group : perOrg)
        orgURNs.insert(group.first);
    // One read of the billing rules for all organisations; `at` below throws std::out_of_range if
    // the store gave no rule for an organisation.
    const auto storedRules = BillingRuleStore(db_).rules(orgURNs);
    std::set<std::string> touched;
    bool wrote = false;
    for (auto& [orgURN, orgEntries] : perOrg) {
        const BillingRuleRecord& rule = storedRules.at(orgURN);
        BillingRules billingRules = rules(rule, snapshot.kleinunternehmer);
        for (const auto& group : groupEntries(std::move(orgEntries), billingRules.grouping == Grouping::perClient)) {
            // The stop is checked between groups, never inside a write, so each group's write runs
            // whole or not at all.
            if (stop.stop_requested()) return wrote;
            // The group's draft: organisation, engagement (per-engagement grouping only),
            // currency, and the delivery period from the start of the day of its
            // earliest entry to the start of the day of its latest.
            const std::string& draftOrgURN = orgURN;
            const std::string& currency = group.key.currency;
            std::optional<std::string> engagementURN;
            if (billingRules.grouping == Grouping::perEngagement && group.key.engagementId) {
                engagementURN = graph::URN(graph::App::core, "engagement", *group.key.engagementId).description();
            }
            // Every group holds at least one entry, so both iterators point at entries; for equal
            // start times the first minimum and last maximum are taken.
            auto [earliest, latest] = std::minmax_element(
                group.entries.begin(), group.entries.end(),
                [](const TimeEntrySnapshot& a, const TimeEntrySnapshot& b) { return a.startTime < b.startTime; });
            const TimePoint deliveryStart = calendar_.startOfDay(earliest->startTime);
            const TimePoint deliveryEnd = calendar_.startOfDay(latest->startTime);
            const InvoiceRecord* known = snapshot.find(draftOrgURN, engagementURN, currency);
            // The plan runs on the snapshot's rows first and again on the rows read inside the
            // transaction when they differ from the snapshot.
            auto plan = [&](const std::optional<InvoiceRecord>& existing, const std::vector<InvoiceLineRecord>& lines) {
                InvoiceRecord draft =
                    existing ? *existing : newDraft(draftOrgURN, engagementURN, currency, rule.paymentTermsDays);
                auto result =
                    DraftBuilder::refresh(existingView(lines), group.entries, billingRules, engagementNames, calendar_,
                                          draft.bundleLines ? LineBundling::bundled : LineBundling::byGranularity);
                return plannedRows(draft, lines, result, deliveryStart, deliveryEnd, snapshot.kleinunternehmer);
            };
            try {
                // Without a known draft the before rows are empty and the plan starts from a new
                // draft.
                DraftRows before = known ? snapshot.take(*known) : DraftRows{};
                DraftRows after = plan(before.invoice, before.lines);
                if (known) touched.insert(known->id);
                // Unchanged, or nothing to create: no transaction at all.
                if (sameRows(before, after) || (!before.invoice && !after.invoice)) continue;
                std::string id = db_.writer()->write([&](sql::Connection& conn) {
                    // Another write may have changed the draft since the snapshot.
                    std::optional<InvoiceRecord> draft;
                    // Inside the write transaction the draft is looked up again by its key, since
                    // it may have been created, changed or removed since the snapshot.
                    if (auto row = conn.cached(findDraftSQL).fetchOne({draftOrgURN, currency, engagementURN}))
                        draft = InvoiceRecord::fromRow(*row);
                    DraftRows current = currentRows(conn, draft);
                    // When the rows are still as in the snapshot the earlier plan is reused;
                    // otherwise the plan is made again from the current rows.
                    DraftRows target = sameRows(current, before) ? after : plan(current.invoice, current.lines);
                    writeDifferences(conn, current, target);
                    // The id kept as touched is the planned draft's, else the one just deleted,
                    // else empty when neither exists.
                    return target.invoice ? target.invoice->id : current.invoice ? current.invoice->id : std::string();
                });
                if (!id.empty()) touched.insert(id);
                wrote = true;
            } catch (const ArithmeticOverflow&) {
                // Rolled back: the draft stays as it was and is kept out of the sweep.
                refreshLog().error("draft group of " + orgURN + " left unchanged: amounts out of range");
                // The known draft is still marked touched, so the sweep does not strip its
                // automatic lines in the same run.
                if (known) touched.insert(known->id);
            }
        }
    }

    // The sweep: every draft no group took loses its automatic lines; one transaction
    // for the drafts where that changes anything, none otherwise.
    auto sweepPlan = [&](const DraftRows& rows) {
        auto result = DraftBuilder::refresh(existingView(rows.lines), {}, sweepRules, engagementNames, calendar_,
                                            LineBundling::byGranularity);
        return plannedRows(*rows.invoice, rows.lines, result, rows.invoice->deliveryStart, rows.invoice->deliveryEnd,
                           snapshot.kleinunternehmer);
    };
    if (stop.stop_requested()) return wrote;
    std::vector<std::pair<DraftRows, DraftRows>> swept;
    for (const auto& draft : snapshot.drafts) {
        // Drafts a group took, or tried to take, are left to that group.
        if (touched.count(draft.id)) continue;
        DraftRows before = snapshot.take(draft);
        DraftRows after = sweepPlan(before);
        // Only drafts whose rows change are kept, so an unchanged state writes nothing.
        if (!sameRows(before, after)) swept.emplace_back(std::move(before), std::move(after));
    }
    if (swept.empty()) return wrote;
    db_.writer()->write([&](sql::Connection& conn) {
        for (const auto& [before, after] : swept) {
            // A draft deleted or finished since the snapshot is skipped inside the transaction.
            auto row = conn.fetchOne("SELECT * FROM invoice WHERE id = ?1 AND state = 'draft'", {before.invoice->id});
            if (!row) continue;
            DraftRows current = currentRows(conn, InvoiceRecord::fromRow(*row));
            // As with the groups, the planned rows are reused only if the draft is still as in the
            // snapshot; otherwise the sweep is planned again on the current rows.
            writeDifferences(conn, current, sameRows(current, before) ? after : sweepPlan(current));
        }
    });
    // All swept drafts share one transaction; reaching here means a write ran.
    return true;
}

InvoiceRecord DraftRefreshService::findOrCreateDraft(sql::Connection& conn, const std::string& orgURN,
                                                     const std::optional<std::string>& engagementURN,
                                                     const std::string& currency, int64_t paymentTermsDays) {
    // Looked up with the same key as the refresh, so a NULL engagement matches a draft without
    // engagement.
    auto row = conn.fetchOne(findDraftSQL, {orgURN, currency, engagementURN});
    if (row) return InvoiceRecord::fromRow(*row);
    InvoiceRecord draft = newDraft(orgURN, engagementURN, currency, paymentTermsDays);
    // Unlike newDraft, the draft found or created is in the database on return.
    draft.insert(conn);
    return draft;
}

std::vector<DraftRefreshService::LoadedLine> DraftRefreshService::loadLines(sql::Connection& conn,
                                                                            const std::string& invoiceID) {
    std::vector<LoadedLine> lines;
    // Rows come in the order of draftLinesSQL: position ascending, then id.
    for (const auto& row : conn.fetchAll(draftLinesSQL, {invoiceID})) {
        lines.push_back({InvoiceLineRecord::fromRow(row)});
    }
    return lines;
}

std::vector<ExistingDraftLine> DraftRefreshService::existingLines(const std::vector<LoadedLine>& lines) {
    // The records are copied so existingView can read them as plain line records.
    std::vector<InvoiceLineRecord> records;
    records.reserve(lines.size());
    for (const auto& line : lines)
        records.push_back(line.record);
    return existingView(records);
}

void DraftRefreshService::apply(sql::Connection& conn, const std::string& invoiceID, const DraftRefreshResult& result) {
    // Removed lines go first, then the automatic lines are saved, then the positions are given
    // afresh over all lines of the invoice.
    for (const auto& id : result.removedAutoLineIds)
        InvoiceLineRecord::deleteOne(conn, id);
    for (const auto& autoLine : result.autoLines)
        autoLineRecord(invoiceID, autoLine).save(conn);
    renumberLines(conn, invoiceID);
}

// The same order as renumber: automatic lines by key then id, then user lines by position (absent
// last) then id; lines of other origins keep their position.
void DraftRefreshService::renumberLines(sql::Connection& conn, const std::string& invoiceID) {
    std::vector<InvoiceLineRecord> automatic;
    std::vector<InvoiceLineRecord> user;
    std::vector<InvoiceLineRecord> tombstones;
    for (const auto& row : conn.fetchAll("SELECT * FROM invoice_line WHERE invoice_id = ?1", {invoiceID})) {
        auto line = InvoiceLineRecord::fromRow(row);
        if (line.origin == "auto")
            automatic.push_back(std::move(line));
        else if (line.origin == "user")
            user.push_back(std::move(line));
        else if (line.origin == "tombstone")
            tombstones.push_back(std::move(line));
    }
    std::sort(automatic.begin(), automatic.end(), [](const auto& a, const auto& b) {
        const std::string& ka = a.lineKey ? *a.lineKey : std::string();
        const std::string& kb = b.lineKey ? *b.lineKey : std::string();
        if (ka != kb) return ka < kb;
        return a.id < b.id;
    });
    std::sort(user.begin(), user.end(), [](const auto& a, const auto& b) {
        if (a.position != b.position) {
            if (!a.position) return false;
            if (!b.position) return true;
            return *a.position < *b.position;
        }
        return a.id < b.id;
    });
    // Prepared once and executed for every line of the invoice.
    auto setPosition = conn.prepare("UPDATE invoice_line SET position = ?1 WHERE id = ?2");
    int64_t position = 0;
    for (const auto* group : {&automatic, &user}) {
        for (const auto& line : *group)
            setPosition.execute({++position, line.id});
    }
    // Only tombstones that still have a position are written, to NULL.
    for (const auto& line : tombstones) {
        if (line.position) setPosition.execute({nullptr, line.id});
    }
}

LineInput DraftRefreshService::lineInput(const InvoiceLineRecord& line) {
    return LineInput{
        .position = line.position.value_or(0),
        .title = std::nullopt,
        .description = line.description.value_or(""),
        .quantityMinutes = line.quantityMinutes.value_or(0),
        .unit = line.unit && *line.unit == "piece" ? QuantityUnit::piece : QuantityUnit::hours,
        .unitPriceCents = line.unitPriceCents.value_or(0),
        .taxTreatment = line.taxTreatment
                            ? taxTreatmentFromRawValue(*line.taxTreatment).value_or(TaxTreatment::standard19)
                            : TaxTreatment::standard19,
    };
}

void DraftRefreshService::recomputeTotals(sql::Connection& conn, const std::string& invoiceID,
                                          std::optional<TimePoint> deliveryStart,
                                          std::optional<TimePoint> deliveryEnd) {
    auto lines = loadLines(conn, invoiceID);
    // No line row left, tombstones included, deletes the invoice itself.
    if (lines.empty()) {
        InvoiceRecord::deleteOne(conn, invoiceID);
        return;
    }
    std::vector<const InvoiceLineRecord*> counted;
    for (const auto& line : lines) {
        if (line.record.origin != "tombstone" && line.record.position) counted.push_back(&line.record);
    }
    // stable_sort keeps the loaded order (by id) for equal positions, so the totals see the lines
    // in the same order every time.
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto* a, const auto* b) { return *a->position < *b->position; });
    std::vector<LineInput> inputs;
    inputs.reserve(counted.size());
    for (const auto* line : counted)
        inputs.push_back(lineInput(*line));
    auto totals = TotalsCalculator::calculate(inputs);

    auto invoice = InvoiceRecord::fetchOne(conn, invoiceID);
    // An invoice that no longer exists is left alone; the computed totals are not written
    // anywhere.
    if (!invoice) return;
    invoice->netCents = totals.totals.netCents;
    invoice->grossCents = totals.totals.grossCents;
    invoice->taxBreakdownJSON = TaxBreakdownJSON::encode(totals.vatBreakdown);
    if (deliveryStart) invoice->deliveryStart = deliveryStart;
    if (deliveryEnd) invoice->deliveryEnd = deliveryEnd;
    invoice->update(conn);
}

} // namespace ledra
