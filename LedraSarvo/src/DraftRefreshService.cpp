#include "LedraSarvo/DraftRefreshService.h"

#include "Platform/Checked.h"
#include "Platform/Crypto.h"
#include "Platform/Log.h"
#include "SarvoGraph/Sarvo.h"
#include "SarvoGraph/URN.h"
#include "Storage/TaxBreakdownJSON.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace ledra {

namespace {

const Log& refreshLog() {
    static const Log log("ledra.sarvo", "refresh");
    return log;
}

// Bounds of one time entry's minutes and hourly rate: far beyond any real entry,
// and small enough that the sums and products of draft building stay in int64.
constexpr int64_t maxEntryMinutes = 1'000'000;       // about 1.9 years
constexpr int64_t maxEntryRateCents = 1'000'000'000; // 10 million per hour

bool withinBounds(const TimeEntrySnapshot& entry) {
    auto inRange = [](int64_t value, int64_t bound) { return value >= -bound && value <= bound; };
    return inRange(entry.billedMinutes, maxEntryMinutes) && inRange(entry.effectiveRateCents, maxEntryRateCents)
           && (!entry.rawMinutes || inRange(*entry.rawMinutes, maxEntryMinutes))
           && (!entry.roundingIncrementMinutes || inRange(*entry.roundingIncrementMinutes, maxEntryMinutes));
}

std::string orgURNText(const std::string& orgId) { return graph::URN(graph::App::core, "org", orgId).description(); }

std::optional<std::string> encodedList(const std::vector<std::string>& list) {
    if (list.empty()) return std::nullopt;
    return graph::encodeStringList(list);
}

// The time entries named by the kept lines of every finished invoice that is not
// cancelled (a cancellation invoice's lines name none).
std::set<std::string> billedTimeEntryURNs(const AppDatabase& db) {
    return db.reader()->read([](sql::Connection& conn) {
        std::set<std::string> urns;
        auto statement = conn.prepare(
            "SELECT l.source_time_entry_urns_json FROM invoice_line l JOIN invoice i ON i.id = l.invoice_id "
            "WHERE i.state NOT IN ('draft', 'canceled') AND l.origin <> 'tombstone' "
            "AND l.source_time_entry_urns_json IS NOT NULL");
        while (statement.step()) {
            for (auto& urn : graph::decodeStringList(statement.row()[0].asText()))
                urns.insert(std::move(urn));
        }
        return urns;
    });
}

const BillingRules sweepRules{.grouping = Grouping::perEngagement,
                              .lineGranularity = LineGranularity::perDay,
                              .taxTreatment = TaxTreatment::standard19,
                              .paymentTermsDays = 14,
                              .roundingIncrementMinutes = 0,
                              .roundingMode = RoundingMode::up};

} // namespace

DraftRefreshService::DraftRefreshService(AppDatabase db, LedraSarvoContext context, Calendar calendar)
    : db_(std::move(db)), context_(context), calendar_(std::move(calendar)) {}

BillingRules DraftRefreshService::rules(const BillingRuleRecord& rule) {
    BillingRules rules;
    rules.grouping = rule.grouping == "perClient" ? Grouping::perClient : Grouping::perEngagement;
    rules.lineGranularity = lineGranularityFromRawValue(rule.lineGranularity).value_or(LineGranularity::perDay);
    rules.taxTreatment = taxTreatmentFromRawValue(rule.defaultTaxTreatment).value_or(TaxTreatment::standard19);
    rules.paymentTermsDays = rule.paymentTermsDays;
    rules.roundingIncrementMinutes = rule.roundingIncrementMinutes < 1 ? 0 : rule.roundingIncrementMinutes;
    rules.roundingMode = roundingModeFromRawValue(rule.roundingMode).value_or(RoundingMode::up);
    return rules;
}

std::vector<DraftRefreshService::EntryGroup>
DraftRefreshService::groupEntries(const std::vector<TimeEntrySnapshot>& entries, bool perClient) {
    std::map<std::pair<std::string, std::string>, EntryGroup> groups;
    for (const auto& entry : entries) {
        Key key{.engagementId = perClient ? std::nullopt : entry.engagementId, .currency = entry.currencyCode};
        auto& group = groups[{key.engagementId.value_or(""), key.currency}];
        if (group.entries.empty()) group.key = key;
        group.entries.push_back(entry);
    }
    std::vector<EntryGroup> ordered;
    ordered.reserve(groups.size());
    for (auto& [sortKey, group] : groups)
        ordered.push_back(std::move(group));
    return ordered;
}

void DraftRefreshService::refresh() const {
    auto entries = context_.timeEntries().entries;
    EngagementNames engagementNames;
    try {
        engagementNames = context_.engagementTitles();
    } catch (const std::exception&) {
        // Lines are built without engagement titles.
    }

    // Time that a finished invoice bills stays billed even before the time tracker
    // gives the entry its invoice reference.
    const std::set<std::string> billed = billedTimeEntryURNs(db_);

    // Keyed by the organisation URN, whose id is lower-cased, so that entries whose
    // organisation ids differ only in case share the one draft they are billed on.
    std::map<std::string, std::vector<TimeEntrySnapshot>> perOrg;
    for (auto& entry : DraftBuilder::candidates(entries)) {
        if (!entry.orgId) continue;
        if (billed.count(entry.urn)) continue;
        if (!withinBounds(entry)) {
            refreshLog().error("time entry " + entry.urn + " skipped: minutes or rate out of range");
            continue;
        }
        perOrg[orgURNText(*entry.orgId)].push_back(std::move(entry));
    }

    BillingRuleStore ruleStore(db_);
    std::set<std::string> touched;
    for (const auto& [orgURN, orgEntries] : perOrg) {
        BillingRuleRecord rule = ruleStore.rule(orgURN);
        BillingRules billingRules = rules(rule);
        for (const auto& group : groupEntries(orgEntries, billingRules.grouping == Grouping::perClient)) {
            std::vector<DraftProposal> proposals;
            try {
                proposals = DraftBuilder::buildProposals(group.entries, billingRules, engagementNames, calendar_,
                                                         LineBundling::byGranularity);
            } catch (const ArithmeticOverflow&) {
                refreshLog().error("draft group of " + orgURN + " skipped: amounts out of range");
                continue;
            }
            if (proposals.empty()) continue;
            const DraftProposal& proposal = proposals.front();
            std::string proposalOrgURN = orgURNText(proposal.orgId);
            std::optional<std::string> engagementURN;
            if (billingRules.grouping == Grouping::perEngagement && !proposal.engagementIds.empty()) {
                engagementURN =
                    graph::URN(graph::App::core, "engagement", proposal.engagementIds.front()).description();
            }
            std::optional<std::string> draftID;
            try {
                draftID = db_.writer()->write([&](sql::Connection& conn) {
                    return refreshDraft(conn, proposalOrgURN, engagementURN, proposal, rule, group.entries,
                                        billingRules, engagementNames);
                });
            } catch (const ArithmeticOverflow&) {
                // Rolled back: the draft stays as it was and is kept out of the sweep.
                refreshLog().error("draft group of " + orgURN + " left unchanged: amounts out of range");
                std::optional<std::string> existing = db_.writer()->read([&](sql::Connection& conn) {
                    return conn.fetchValue<std::string>(
                        "SELECT id FROM invoice WHERE state = 'draft' AND org_urn = ?1 AND currency_code = ?2 "
                        "AND engagement_urn IS ?3 LIMIT 1",
                        {proposalOrgURN, proposal.currencyCode, engagementURN});
                });
                if (existing) touched.insert(*existing);
                continue;
            }
            touched.insert(*draftID);
        }
    }
    db_.writer()->write([&](sql::Connection& conn) { sweepUntouchedDrafts(conn, touched, engagementNames); });
}

std::string DraftRefreshService::refreshDraft(sql::Connection& conn, const std::string& orgURN,
                                              const std::optional<std::string>& engagementURN,
                                              const DraftProposal& proposal, const BillingRuleRecord& rule,
                                              const std::vector<TimeEntrySnapshot>& entries, const BillingRules& rules,
                                              const EngagementNames& engagementNames) const {
    InvoiceRecord draft = findOrCreateDraft(conn, orgURN, engagementURN, proposal.currencyCode, rule.paymentTermsDays);
    auto existing = existingLines(loadLines(conn, draft.id));
    auto result = DraftBuilder::refresh(existing, entries, rules, engagementNames, calendar_,
                                        draft.bundleLines ? LineBundling::bundled : LineBundling::byGranularity);
    apply(conn, draft.id, result);
    recomputeTotals(conn, draft.id, proposal.deliveryPeriodStart, proposal.deliveryPeriodEnd);
    return draft.id;
}

void DraftRefreshService::sweepUntouchedDrafts(sql::Connection& conn, const std::set<std::string>& touched,
                                               const EngagementNames& engagementNames) const {
    auto drafts = conn.fetchAll("SELECT * FROM invoice WHERE state = 'draft'");
    for (const auto& row : drafts) {
        InvoiceRecord draft = InvoiceRecord::fromRow(row);
        if (touched.count(draft.id)) continue;
        auto existing = existingLines(loadLines(conn, draft.id));
        auto result =
            DraftBuilder::refresh(existing, {}, sweepRules, engagementNames, calendar_, LineBundling::byGranularity);
        apply(conn, draft.id, result);
        recomputeTotals(conn, draft.id, draft.deliveryStart, draft.deliveryEnd);
    }
}

InvoiceRecord DraftRefreshService::findOrCreateDraft(sql::Connection& conn, const std::string& orgURN,
                                                     const std::optional<std::string>& engagementURN,
                                                     const std::string& currency, int64_t paymentTermsDays) {
    auto row = conn.fetchOne("SELECT * FROM invoice WHERE state = 'draft' AND org_urn = ?1 AND currency_code = ?2 "
                             "AND engagement_urn IS ?3 LIMIT 1",
                             {orgURN, currency, engagementURN});
    if (row) return InvoiceRecord::fromRow(*row);
    InvoiceRecord draft;
    draft.id = randomUUID();
    draft.state = "draft";
    draft.orgURN = orgURN;
    draft.engagementURN = engagementURN;
    draft.typeCode = 380;
    draft.currencyCode = currency;
    draft.paymentTermsDays = paymentTermsDays;
    draft.createdAt = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    draft.bundleLines = false;
    draft.insert(conn);
    return draft;
}

std::vector<DraftRefreshService::LoadedLine> DraftRefreshService::loadLines(sql::Connection& conn,
                                                                            const std::string& invoiceID) {
    std::vector<LoadedLine> lines;
    for (const auto& row :
         conn.fetchAll("SELECT * FROM invoice_line WHERE invoice_id = ?1 ORDER BY position ASC, id ASC", {invoiceID})) {
        lines.push_back({InvoiceLineRecord::fromRow(row)});
    }
    return lines;
}

std::vector<ExistingDraftLine> DraftRefreshService::existingLines(const std::vector<LoadedLine>& lines) {
    std::vector<ExistingDraftLine> existing;
    existing.reserve(lines.size());
    for (const auto& line : lines) {
        const auto& record = line.record;
        LineOrigin origin = record.origin == "user"        ? LineOrigin::user
                            : record.origin == "tombstone" ? LineOrigin::tombstone
                                                           : LineOrigin::automatic;
        existing.push_back({.id = record.id,
                            .origin = origin,
                            .key = record.lineKey,
                            .sourceTimeEntryURNs = graph::decodeStringList(record.sourceTimeEntryURNsJSON)});
    }
    return existing;
}

void DraftRefreshService::apply(sql::Connection& conn, const std::string& invoiceID, const DraftRefreshResult& result) {
    for (const auto& id : result.removedAutoLineIds)
        InvoiceLineRecord::deleteOne(conn, id);
    for (const auto& autoLine : result.autoLines) {
        const auto& p = autoLine.proposal;
        InvoiceLineRecord line{
            .id = autoLine.existingId.value_or(randomUUID()),
            .invoiceID = invoiceID,
            .position = std::nullopt,
            .origin = "auto",
            .title = p.title,
            .description = p.description,
            .quantityMinutes = p.quantityMinutes,
            .unit = "hours",
            .unitPriceCents = p.unitPriceCents,
            .taxTreatment = rawValue(p.taxTreatment),
            .netCents = p.netCents,
            .sourceTimeEntryURNsJSON = encodedList(p.sourceTimeEntryURNs),
            .sourceMeetingURNsJSON = encodedList(p.sourceMeetingURNs),
            .lineKey = p.key,
        };
        line.save(conn);
    }
    renumberLines(conn, invoiceID);
}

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
    auto setPosition = conn.prepare("UPDATE invoice_line SET position = ?1 WHERE id = ?2");
    int64_t position = 0;
    for (const auto* group : {&automatic, &user}) {
        for (const auto& line : *group)
            setPosition.execute({++position, line.id});
    }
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
    if (lines.empty()) {
        InvoiceRecord::deleteOne(conn, invoiceID);
        return;
    }
    std::vector<const InvoiceLineRecord*> counted;
    for (const auto& line : lines) {
        if (line.record.origin != "tombstone" && line.record.position) counted.push_back(&line.record);
    }
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto* a, const auto* b) { return *a->position < *b->position; });
    std::vector<LineInput> inputs;
    inputs.reserve(counted.size());
    for (const auto* line : counted)
        inputs.push_back(lineInput(*line));
    auto totals = TotalsCalculator::calculate(inputs);

    auto invoice = InvoiceRecord::fetchOne(conn, invoiceID);
    if (!invoice) return;
    invoice->netCents = totals.totals.netCents;
    invoice->grossCents = totals.totals.grossCents;
    invoice->taxBreakdownJSON = TaxBreakdownJSON::encode(totals.vatBreakdown);
    if (deliveryStart) invoice->deliveryStart = deliveryStart;
    if (deliveryEnd) invoice->deliveryEnd = deliveryEnd;
    invoice->update(conn);
}

} // namespace ledra
