/*
 * Orders invoices for display. Canceled invoices and any carrying a stornoOfInvoiceID are dropped.
 * Each remaining invoice is keyed by a rank from its state and due date, and by its issue or
 * creation date. Copies are returned sorted by rank, then newest date, then id.
 */
#include "LedraSarvo/InvoiceListSorter.h"

#include <algorithm>

namespace ledra {

namespace {

int rank(const InvoiceRecord& invoice, TimePoint now) {
    if (invoice.state == "final" || invoice.state == "sent") {
        // Final or sent invoices already past due rank 0, ahead of the same states not yet due or
        // with no due date (1).
        return invoice.dueDate && *invoice.dueDate < now ? 0 : 1;
    }
    if (invoice.state == "draft") return 2;
    if (invoice.state == "paid") return 3;
    return 4;
}

TimePoint sortDate(const InvoiceRecord& invoice) {
    if (invoice.issueDate) return *invoice.issueDate;
    if (invoice.createdAt) return *invoice.createdAt;
    // With neither date, the invoice sorts after every dated invoice of its rank, because newer
    // dates come first.
    return TimePoint::min();
}

} // namespace

std::vector<InvoiceRecord> InvoiceListSorter::sorted(const std::vector<InvoiceRecord>& invoices, TimePoint now) {
    struct Keyed {
        int rank;
        TimePoint date;
        // Points into the caller's vector, which stays alive for the whole call; only the copies
        // made at the end leave the function.
        const InvoiceRecord* invoice;
    };
    std::vector<Keyed> shown;
    for (const auto& invoice : invoices) {
        if (invoice.state == "canceled" || invoice.stornoOfInvoiceID) continue;
        shown.push_back({rank(invoice, now), sortDate(invoice), &invoice});
    }
    std::sort(shown.begin(), shown.end(), [](const Keyed& a, const Keyed& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.date != b.date) return a.date > b.date;
        // The id tie-break makes the order total, so the unstable std::sort gives the same result
        // on every run.
        return a.invoice->id < b.invoice->id;
    });
    std::vector<InvoiceRecord> result;
    result.reserve(shown.size());
    for (const auto& keyed : shown)
        result.push_back(*keyed.invoice);
    return result;
}

} // namespace ledra
