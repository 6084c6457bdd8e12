// Keeps the automatic draft invoices in step with the time tracker's unbilled
// time: one write transaction per changed draft group (organisation, engagement
// under per-engagement grouping, currency), then one sweep over the drafts no
// group took. User lines and tombstones survive; the suite graph is only read.
#pragma once

#include "Invoicing/DraftBuilder.h"
#include "Invoicing/TotalsCalculator.h"
#include "LedraSarvo/LedraSarvoContext.h"
#include "Platform/Calendar.h"
#include "Storage/AppDatabase.h"
#include "Storage/BillingRuleStore.h"
#include "Storage/InvoiceRecords.h"

#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace ledra {

class DraftRefreshService {
public:
    // One loaded line row of a draft.
    struct LoadedLine {
        InvoiceLineRecord record;
    };
    // The key of one draft group; engagementId is absent under per-client grouping.
    struct Key {
        std::optional<std::string> engagementId;
        std::string currency;
        friend bool operator==(const Key&, const Key&) = default;
        friend auto operator<=>(const Key&, const Key&) = default;
    };
    // The time entries of one group in arrival order.
    struct EntryGroup {
        Key key;
        std::vector<TimeEntrySnapshot> entries;
    };

    // A draft's rows: the invoice row (absent when there is none, or once it is
    // deleted) and its line rows by position (NULL first), then id.
    struct DraftRows {
        std::optional<InvoiceRecord> invoice;
        std::vector<InvoiceLineRecord> lines;
    };

    DraftRefreshService(AppDatabase db, LedraSarvoContext context, Calendar calendar);

    // Rebuilds every automatic draft from the current time entries and returns whether
    // it wrote to the invoice database. The entries, the drafts and their lines are
    // read once; each draft's new rows are computed in memory and only a draft whose
    // rows change gets a write transaction (one per draft, one for the sweep), which
    // writes just the changed rows: an unchanged refresh writes nothing. Throws the
    // context's, the billing rules' and the database's errors unchanged (drafts
    // written before a failure stay written). An entry whose amounts would overflow
    // is skipped with a log line. A stop ends it early: while the entries are read,
    // or between two drafts' writes, never inside one, and always before the sweep,
    // which would strip the drafts a shortened run did not reach. The next refresh
    // does the rest.
    bool refresh(std::stop_token stop = {}) const;

    // A billing rule as draft-building rules; unknown texts take their fallbacks. A
    // Kleinunternehmer seller (§ 19 UStG) charges no VAT: every line takes the § 19
    // treatment, whatever the rule says.
    static BillingRules rules(const BillingRuleRecord& rule, bool kleinunternehmer = false);
    // Splits one organisation's entries into groups ordered by engagement id
    // (absent first), then currency.
    static std::vector<EntryGroup> groupEntries(std::vector<TimeEntrySnapshot> entries, bool perClient);

    // What apply, renumberLines and recomputeTotals make of a draft's rows, computed
    // without the database: the result's automatic lines saved, positions renumbered,
    // totals and the given delivery dates set, no invoice row when no line is left.
    // User lines store the amount their document prints; for a Kleinunternehmer
    // seller they also take the § 19 treatment, so that no draft shows VAT.
    static DraftRows plannedRows(const InvoiceRecord& draft, std::vector<InvoiceLineRecord> lines,
                                 const DraftRefreshResult& result, std::optional<TimePoint> deliveryStart,
                                 std::optional<TimePoint> deliveryEnd, bool kleinunternehmer = false);

    // The steps on one draft, each inside the caller's running write transaction.
    // The matching draft (state draft, org, engagement or NULL, currency), else a new one.
    static InvoiceRecord findOrCreateDraft(sql::Connection& conn, const std::string& orgURN,
                                           const std::optional<std::string>& engagementURN, const std::string& currency,
                                           int64_t paymentTermsDays);
    // All line rows of the invoice by position (NULL first), then id.
    static std::vector<LoadedLine> loadLines(sql::Connection& conn, const std::string& invoiceID);
    // The lines as the draft builder's existing lines.
    static std::vector<ExistingDraftLine> existingLines(const std::vector<LoadedLine>& lines);
    // Deletes removed automatic lines, saves the new ones, renumbers.
    static void apply(sql::Connection& conn, const std::string& invoiceID, const DraftRefreshResult& result);
    // Automatic lines by key, then user lines by position get 1..n; tombstones lose their position.
    static void renumberLines(sql::Connection& conn, const std::string& invoiceID);
    // Totals (in EUR) from the positioned non-tombstone lines and the given delivery
    // dates; deletes the draft when it has no line row.
    static void recomputeTotals(sql::Connection& conn, const std::string& invoiceID,
                                std::optional<TimePoint> deliveryStart, std::optional<TimePoint> deliveryEnd);
    // The totals input of a line row (unknown unit: hours, unknown treatment: standard19).
    static LineInput lineInput(const InvoiceLineRecord& line);

private:
    // A new draft row (not yet stored) for the group.
    static InvoiceRecord newDraft(const std::string& orgURN, const std::optional<std::string>& engagementURN,
                                  const std::string& currency, int64_t paymentTermsDays);

    AppDatabase db_;
    LedraSarvoContext context_;
    Calendar calendar_;
};

} // namespace ledra
