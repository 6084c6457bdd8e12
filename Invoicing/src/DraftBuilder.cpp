/*
 * Turns time-entry snapshots into proposed invoice drafts and their lines. buildProposals keeps
 * only candidates and groups them by organisation, currency and, under per-engagement grouping,
 * engagement. buildLinesFrom then splits each group into lines by engagement, bucket and rate.
 * makeLine rounds each entry's minutes, sums them, writes the German description and prices the
 * line through TotalsCalculator. refresh reruns the line step for an existing draft, leaves out
 * entries already held by user lines or tombstones, and hands each new proposal the id of the
 * automatic line with the same key. Ids, URNs and buckets are compared in NFC, so equal texts
 * composed differently group together.
 */
#include "Invoicing/DraftBuilder.h"

#include "Invoicing/InvoicingTexts.h"
#include "Invoicing/TotalsCalculator.h"

#include "Platform/Checked.h"
#include "Platform/Format.h"
#include "Platform/Text.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

namespace ledra {

namespace {

namespace texts = invoicingtexts;

// Whether a starts before b: by start time, then URN.
bool startsBefore(const TimeEntrySnapshot& a, const TimeEntrySnapshot& b) {
    // Equal start times fall back to the URN compared in NFC; only URNs that are equal under NFC
    // keep their given order.
    if (a.startTime != b.startTime) {
        return a.startTime < b.startTime;
    }
    return compareNFC(a.urn, b.urn) < 0;
}

bool pointsBefore(const TimeEntrySnapshot* a, const TimeEntrySnapshot* b) { return startsBefore(*a, *b); }

// Orders entries by start time, then URN; entries already in that order stay put.
void sortByStart(std::vector<const TimeEntrySnapshot*>& entries) {
    // The check skips the sort when a group arrives ordered; stable_sort keeps entries that
    // compare equal in their given order either way.
    if (std::is_sorted(entries.begin(), entries.end(), pointsBefore)) {
        return;
    }
    std::stable_sort(entries.begin(), entries.end(), pointsBefore);
}

// The minutes one entry counts with under the billing rules.
int64_t entryMinutes(const TimeEntrySnapshot& entry, const BillingRules& rules) {
    // With an increment below 1 or no raw duration, the snapshot's billedMinutes is used as is;
    // the rounding rules apply only to raw minutes.
    const int64_t increment = rules.roundingIncrementMinutes;
    if (increment < 1 || !entry.rawMinutes) {
        return entry.billedMinutes;
    }
    const int64_t raw = *entry.rawMinutes;
    // Increment 1 keeps whole minutes, and a raw value of zero or less counts as 0 minutes.
    if (increment == 1 || raw < 1) {
        return std::max<int64_t>(raw, 0);
    }
    // raw >= 1 and increment >= 2: exact integer forms of ceil, floor and
    // round-half-away-from-zero of raw / increment.
    int64_t quotient = 0;
    // Example with raw 50 and increment 15: up gives 50/15 = 3 remainder 5, so quotient 4 and 60
    // minutes; down gives 3 and 45 minutes.
    switch (rules.roundingMode) {
    case RoundingMode::up: quotient = raw / increment + (raw % increment != 0 ? 1 : 0); break;
    case RoundingMode::down: quotient = raw / increment; break;
    case RoundingMode::nearest: quotient = roundedDivide(raw, increment); break;
    }
    // The product is checked, so a huge quotient raises ArithmeticOverflow instead of wrapping.
    return checkedMul(quotient, increment);
}

// An exact key match wins; otherwise the first key equal to the id under NFC in the map's
// iteration order. An absent or unknown id gives nullopt.
std::optional<std::string> engagementName(const EngagementNames& names, const std::optional<std::string>& id) {
    if (!id) {
        return std::nullopt;
    }
    if (auto it = names.find(*id); it != names.end()) {
        return it->second;
    }
    for (const auto& [key, name] : names) {
        if (equalNFC(key, *id)) {
            return name;
        }
    }
    return std::nullopt;
}

// Words separated by runs of white space (space separators and tab); line breaks
// inside the text belong to the words.
std::vector<std::string> splitWords(const std::u32string& text) {
    std::vector<std::string> words;
    std::u32string word;
    for (char32_t c : text) {
        // A run of several white-space characters closes at most one word, so doubled spaces add
        // no empty words.
        if (isWhitespace(c)) {
            if (!word.empty()) {
                words.push_back(encodeUTF8(word));
                word.clear();
            }
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) {
        words.push_back(encodeUTF8(word));
    }
    return words;
}

// Trimmed, non-blank descriptions in entry order, each kept only the first time its comparison
// form appears. That form is the text lowercased by lowercasedRoot, with white-space runs reduced
// to one space and put in NFC. So "Design review" and " design   review" count once, and the first
// spelling is the one kept.
std::vector<std::string> dedupedDescriptionsOf(const std::vector<const TimeEntrySnapshot*>& entries) {
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const auto* entry : entries) {
        std::string trimmed = trimmingWhitespaceAndNewlines(entry->description);
        if (trimmed.empty()) {
            continue;
        }
        std::string comparison;
        for (const auto& word : splitWords(decodeUTF8(lowercasedRoot(trimmed)))) {
            if (!comparison.empty()) {
                comparison += ' ';
            }
            comparison += word;
        }
        if (seen.insert(toNFC(comparison)).second) {
            result.push_back(std::move(trimmed));
        }
    }
    return result;
}

// The entries of one future line, sharing an engagement id, a bucket and a rate. engagementId and
// bucket keep the first entry's spelling for the line key; the map key holds their NFC forms.
struct LineGroup {
    std::optional<std::string> engagementId;
    std::string bucket;
    int64_t rateCents;
    std::vector<const TimeEntrySnapshot*> entries; // owned by the caller of buildLinesFrom
};

// The canonical form of a line key for grouping: absent and empty engagement ids differ.
using LineGroupKey = std::tuple<bool, std::string, std::string, int64_t>;

// Builds the proposal for one group, which is never empty because a group is created together with
// its first entry. It sorts the group's entries in place, so the dates, the description order and
// the order of the source URNs all follow start time.
DraftLineProposal makeLine(LineGroup& group, const BillingRules& rules, const EngagementNames& names,
                           const Calendar& calendar, LineBundling bundling) {
    sortByStart(group.entries);
    const auto& entries = group.entries;

    // Each entry is rounded on its own before summing, and the sum is checked against overflow.
    int64_t minutes = 0;
    for (const auto* entry : entries) {
        minutes = checkedAdd(minutes, entryMinutes(*entry, rules));
    }

    const std::optional<std::string> title = engagementName(names, group.engagementId);
    const std::string label = title ? *title : std::string(texts::defaultLineLabel);
    const std::string firstDate = formatDateDE(entries.front()->startTime, calendar);
    const std::string lastDate = formatDateDE(entries.back()->startTime, calendar);
    std::string periodDescription = label + std::string(texts::labelDateSeparator) + firstDate;
    // Dates are compared as formatted text, so entries all on one calendar day give a single date.
    if (lastDate != firstDate) {
        periodDescription += std::string(texts::dateRangeSeparator) + lastDate;
    }

    std::string description;
    if (bundling == LineBundling::bundled) {
        const auto distinct = dedupedDescriptionsOf(entries);
        // If no entry has a non-blank description, the bundled line describes its period instead.
        if (distinct.empty()) {
            description = periodDescription;
        } else {
            for (std::size_t i = 0; i < distinct.size(); ++i) {
                if (i > 0) {
                    description += texts::descriptionSeparator;
                }
                description += distinct[i];
            }
        }
    } else {
        switch (rules.lineGranularity) {
        // The bucket is the entry's URN, so the first entry's description is used as is, without
        // trimming.
        case LineGranularity::perEntry: description = entries.front()->description; break;
        case LineGranularity::perDay: description = label + std::string(texts::labelDateSeparator) + firstDate; break;
        case LineGranularity::perEngagementSummary: description = periodDescription; break;
        }
    }

    std::vector<std::string> urns;
    std::vector<std::string> meetings;
    urns.reserve(entries.size());
    for (const auto* entry : entries) {
        urns.push_back(entry->urn);
        // Only entries that have a meeting URN add one, so this list can be shorter than the URN
        // list.
        if (entry->meetingURN) {
            meetings.push_back(*entry->meetingURN);
        }
    }

    // The amount the document prints: the quantity in hundredth hours times the rate.
    const int64_t net = TotalsCalculator::lineNetCents(minutes, group.rateCents);
    // The key uses the engagement id and bucket as spelled, not their NFC forms. Net example: 90
    // minutes at 8000 cents are 150 hundredth hours, and 150 × 8000 / 100 = 12000 cents.
    return DraftLineProposal{
        .key = DraftBuilder::lineKeyString(group.engagementId, group.bucket, group.rateCents),
        .title = title,
        .description = std::move(description),
        .quantityMinutes = minutes,
        .unitPriceCents = group.rateCents,
        .taxTreatment = rules.taxTreatment,
        .netCents = net,
        .sourceTimeEntryURNs = std::move(urns),
        .sourceMeetingURNs = std::move(meetings),
    };
}

} // namespace

namespace DraftBuilder {

// If the Berlin calendar cannot be created, the current calendar is used instead of failing.
Calendar berlinCalendar() {
    try {
        return Calendar::berlin();
    } catch (const CalendarError&) {
        return Calendar::current();
    }
}

// All three must hold: billable, not yet on an invoice, and assigned to an organisation.
bool isCandidate(const TimeEntrySnapshot& entry) { return entry.billable && !entry.invoiceRef && entry.orgId; }

std::vector<TimeEntrySnapshot> candidates(const std::vector<TimeEntrySnapshot>& entries) {
    std::vector<TimeEntrySnapshot> result;
    for (const auto& entry : entries) {
        if (isCandidate(entry)) {
            result.push_back(entry);
        }
    }
    return result;
}

// Example: engagement "e1", bucket "" and rate 9000 give "auto|e1||9000". An absent id writes "-",
// so it gives the same text as an id that is literally "-", while the group key tells the two
// apart.
std::string lineKeyString(const std::optional<std::string>& engagementId, std::string_view bucket, int64_t rateCents) {
    std::string key = "auto|";
    key += engagementId ? *engagementId : std::string("-");
    key += '|';
    key += bucket;
    key += '|';
    key += std::to_string(rateCents);
    return key;
}

// Public form of dedupedDescriptionsOf over snapshots; the pointers are used only during the call.
std::vector<std::string> dedupedDescriptions(const std::vector<TimeEntrySnapshot>& entries) {
    std::vector<const TimeEntrySnapshot*> pointers;
    pointers.reserve(entries.size());
    for (const auto& entry : entries) {
        pointers.push_back(&entry);
    }
    return dedupedDescriptionsOf(pointers);
}

namespace {

// buildLines on entries that outlive the call; the line groups point into them.
std::vector<DraftLineProposal> buildLinesFrom(const std::vector<const TimeEntrySnapshot*>& entries,
                                              const BillingRules& rules,
                                              const EngagementNames& engagementNames, const Calendar& calendar,
                                              LineBundling bundling) {
    // Groups keep first-seen order in the vector, and the map only points each key to its index.
    std::vector<LineGroup> groups;
    std::map<LineGroupKey, std::size_t> index;
    for (const auto* pointer : entries) {
        const TimeEntrySnapshot& entry = *pointer;
        std::string bucket;
        // One shared bucket when bundled; otherwise the URN per entry, the calendar day key per
        // day, or none, which gives one summary line per engagement and rate.
        if (bundling == LineBundling::bundled) {
            bucket = "bundle";
        } else {
            switch (rules.lineGranularity) {
            case LineGranularity::perEntry: bucket = entry.urn; break;
            case LineGranularity::perDay: bucket = calendar.dayKey(entry.startTime); break;
            case LineGranularity::perEngagementSummary: break;
            }
        }
        // The bool keeps absent and empty engagement ids apart; ids and buckets are compared in
        // NFC and rates exactly, so two rates give two lines.
        LineGroupKey key{entry.engagementId.has_value(), toNFC(entry.engagementId.value_or("")), toNFC(bucket),
                         entry.effectiveRateCents};
        auto [it, inserted] = index.try_emplace(key, groups.size());
        if (inserted) {
            groups.push_back(LineGroup{entry.engagementId, bucket, entry.effectiveRateCents, {}});
        }
        groups[it->second].entries.push_back(pointer);
    }

    std::vector<DraftLineProposal> lines;
    lines.reserve(groups.size());
    for (auto& group : groups) {
        lines.push_back(makeLine(group, rules, engagementNames, calendar, bundling));
    }
    // Lines are ordered by key under NFC; keys that compare equal keep first-seen order.
    stableSortByNFC(lines, [](const DraftLineProposal& line) -> const std::string& { return line.key; });
    return lines;
}

} // namespace

// Unlike buildProposals and refresh, this does not filter by isCandidate: every entry given ends
// up in a line.
std::vector<DraftLineProposal> buildLines(const std::vector<TimeEntrySnapshot>& entries, const BillingRules& rules,
                                          const EngagementNames& engagementNames, const Calendar& calendar,
                                          LineBundling bundling) {
    std::vector<const TimeEntrySnapshot*> pointers;
    pointers.reserve(entries.size());
    for (const auto& entry : entries) {
        pointers.push_back(&entry);
    }
    return buildLinesFrom(pointers, rules, engagementNames, calendar, bundling);
}

std::vector<DraftProposal> buildProposals(const std::vector<TimeEntrySnapshot>& entries, const BillingRules& rules,
                                          const EngagementNames& engagementNames, const Calendar& calendar,
                                          LineBundling bundling) {
    // orgId and currency keep the first entry's spelling; the map key holds their NFC forms.
    struct Group {
        std::string orgId;
        std::string currency;
        std::vector<const TimeEntrySnapshot*> entries;
    };
    // (orgId, has engagement id, engagement id, currency), all in NFC.
    using GroupKey = std::tuple<std::string, bool, std::string, std::string>;

    std::vector<Group> groups;
    std::map<GroupKey, std::size_t> index;
    for (const auto& entry : entries) {
        if (!isCandidate(entry)) {
            continue;
        }
        // Under per-engagement grouping an absent id becomes "", so such entries share a proposal
        // with those whose id is empty. Under per-client grouping the engagement stays out of the
        // key.
        std::optional<std::string> engagement;
        if (rules.grouping == Grouping::perEngagement) {
            engagement = entry.engagementId.value_or("");
        }
        GroupKey key{toNFC(*entry.orgId), engagement.has_value(), toNFC(engagement.value_or("")),
                     toNFC(entry.currencyCode)};
        auto [it, inserted] = index.try_emplace(key, groups.size());
        if (inserted) {
            groups.push_back(Group{*entry.orgId, entry.currencyCode, {}});
        }
        // The pointers refer into `entries`, which outlives the line building below.
        groups[it->second].entries.push_back(&entry);
    }

    std::vector<DraftProposal> proposals;
    proposals.reserve(groups.size());
    for (auto& group : groups) {
        sortByStart(group.entries);
        // The delivery period runs from the start of the first entry's day to the start of the
        // last entry's day, both in `calendar`.
        TimePoint start = calendar.startOfDay(group.entries.front()->startTime);
        TimePoint end = start;
        std::vector<std::string> engagementIds;
        for (const auto* entry : group.entries) {
            TimePoint day = calendar.startOfDay(entry->startTime);
            start = std::min(start, day);
            end = std::max(end, day);
            // Each engagement id is kept once per NFC form, in the first spelling met.
            if (entry->engagementId) {
                const std::string& id = *entry->engagementId;
                bool known = std::any_of(engagementIds.begin(), engagementIds.end(),
                                         [&](const std::string& other) { return equalNFC(other, id); });
                if (!known) {
                    engagementIds.push_back(id);
                }
            }
        }
        stableSortByNFC(engagementIds, [](const std::string& id) -> const std::string& { return id; });
        auto lines = buildLinesFrom(group.entries, rules, engagementNames, calendar, bundling);
        proposals.push_back(DraftProposal{
            .orgId = group.orgId,
            .engagementIds = std::move(engagementIds),
            .currencyCode = group.currency,
            .deliveryPeriodStart = start,
            .deliveryPeriodEnd = end,
            .lines = std::move(lines),
        });
    }

    // Proposals are ordered by organisation, then by first engagement id ("" when there is none),
    // then by currency, all in NFC. Ties keep group order.
    std::stable_sort(proposals.begin(), proposals.end(), [](const DraftProposal& a, const DraftProposal& b) {
        if (int c = compareNFC(a.orgId, b.orgId); c != 0) {
            return c < 0;
        }
        const std::string firstA = a.engagementIds.empty() ? std::string() : a.engagementIds.front();
        const std::string firstB = b.engagementIds.empty() ? std::string() : b.engagementIds.front();
        if (int c = compareNFC(firstA, firstB); c != 0) {
            return c < 0;
        }
        return compareNFC(a.currencyCode, b.currencyCode) < 0;
    });
    return proposals;
}

// Every candidate given goes into this one draft, without any split by organisation or currency.
DraftRefreshResult refresh(const std::vector<ExistingDraftLine>& existing,
                           const std::vector<TimeEntrySnapshot>& candidateEntries, const BillingRules& rules,
                           const EngagementNames& engagementNames, const Calendar& calendar, LineBundling bundling) {
    // Entries whose URNs appear on user lines or tombstones are left out of the proposals.
    std::set<std::string> covered;
    for (const auto& line : existing) {
        if (line.origin == LineOrigin::user || line.origin == LineOrigin::tombstone) {
            for (const auto& urn : line.sourceTimeEntryURNs) {
                covered.insert(toNFC(urn));
            }
        }
    }

    // The candidates (billable, no invoice reference, an organisation) that no user
    // line or tombstone covers, by start time.
    std::vector<const TimeEntrySnapshot*> order;
    order.reserve(candidateEntries.size());
    for (const auto& entry : candidateEntries) {
        if (isCandidate(entry) && (covered.empty() || !covered.contains(toNFC(entry.urn)))) {
            order.push_back(&entry);
        }
    }
    // The start order sets the order in which groups are created, and that order settles lines
    // whose keys compare equal.
    std::stable_sort(order.begin(), order.end(), pointsBefore);
    auto proposals = buildLinesFrom(order, rules, engagementNames, calendar, bundling);

    // Key -> id of the last automatic line with that key.
    std::map<std::string, std::string> autoByKey;
    // When several automatic lines share a key under NFC, the last one is matched and the earlier
    // ones are removed.
    for (const auto& line : existing) {
        if (line.origin == LineOrigin::automatic && line.key) {
            autoByKey[toNFC(*line.key)] = line.id;
        }
    }

    std::vector<DraftRefreshResult::AutoLine> autoLines;
    std::set<std::string> taken;
    for (auto& proposal : proposals) {
        std::optional<std::string> existingId;
        if (auto it = autoByKey.find(toNFC(proposal.key)); it != autoByKey.end()) {
            // A line can be taken over once; a second proposal with an equal key
            // text becomes a new line.
            if (taken.insert(it->second).second) {
                existingId = it->second;
            }
        }
        autoLines.push_back(
            DraftRefreshResult::AutoLine{.existingId = std::move(existingId), .proposal = std::move(proposal)});
    }

    std::vector<std::string> removed;
    for (const auto& line : existing) {
        // Removed are the automatic lines with no key or one that no proposal took, in their
        // existing order.
        if (line.origin == LineOrigin::automatic && !taken.contains(line.id)) {
            removed.push_back(line.id);
        }
    }
    return DraftRefreshResult{.autoLines = std::move(autoLines), .removedAutoLineIds = std::move(removed)};
}

} // namespace DraftBuilder

} // namespace ledra
