#pragma once

// The rules that turn unbilled time entries into draft invoices: which entries
// may be invoiced, how they are grouped into drafts and lines, how their minutes
// are rounded, how lines are keyed and described, and how the automatic lines of
// an existing draft are refreshed without touching the lines the user added,
// edited or hid.
//
// Pure functions. Days, start of day and the dates in descriptions are taken in
// the given calendar's time zone. Texts compare under canonical equivalence and
// sort by the scalar values of their NFC form; every sort is stable. Minutes,
// their sums and rate × minutes are checked: a result outside int64 raises
// ArithmeticOverflow.

#include "Invoicing/DraftTypes.h"

#include "Platform/Calendar.h"
#include "Platform/Time.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

// Engagement id -> engagement name.
using EngagementNames = std::map<std::string, std::string>;

// How the entries of one draft form lines.
//   byGranularity: as the billing rules' line granularity says.
//   bundled: one line per engagement and rate, described by the distinct
//            descriptions of its entries (see dedupedDescriptions).
enum class LineBundling { byGranularity, bundled };

namespace DraftBuilder {

// Gregorian calendar in "Europe/Berlin" (the user's current zone when the
// platform does not know Berlin). A new calendar on every call.
Calendar berlinCalendar();

// Whether the entry is billable, has no invoiceRef and has an orgId (an empty text
// counts as present for both tests).
bool isCandidate(const TimeEntrySnapshot& entry);
// The entries, in order, that are candidates.
std::vector<TimeEntrySnapshot> candidates(const std::vector<TimeEntrySnapshot>& entries);

// Candidates grouped into drafts (per customer and currency, and per engagement
// under perEngagement), sorted by orgId, first engagement id, currency.
std::vector<DraftProposal> buildProposals(const std::vector<TimeEntrySnapshot>& entries, const BillingRules& rules,
                                          const EngagementNames& engagementNames, const Calendar& calendar,
                                          LineBundling bundling);

// The lines of one draft's entries (not filtered), sorted by key.
std::vector<DraftLineProposal> buildLines(const std::vector<TimeEntrySnapshot>& entries, const BillingRules& rules,
                                          const EngagementNames& engagementNames, const Calendar& calendar,
                                          LineBundling bundling);

// The automatic lines that one draft should have now. `candidates` are the
// draft's time entries (filtered here); entries that a user or tombstone line
// cites are never proposed again. An existing automatic line is matched by key.
DraftRefreshResult refresh(const std::vector<ExistingDraftLine>& existing,
                           const std::vector<TimeEntrySnapshot>& candidates, const BillingRules& rules,
                           const EngagementNames& engagementNames, const Calendar& calendar, LineBundling bundling);

// "auto|<engagement id or ->|<bucket>|<rate>", such as "auto|e1|2025-03-03|9000".
std::string lineKeyString(const std::optional<std::string>& engagementId, std::string_view bucket, int64_t rateCents);

// The distinct trimmed descriptions in order; two descriptions are the same
// when they agree ignoring letter case and the amount of inner white space.
// Empty and blank descriptions are skipped.
std::vector<std::string> dedupedDescriptions(const std::vector<TimeEntrySnapshot>& entries);
} // namespace DraftBuilder

} // namespace ledra
