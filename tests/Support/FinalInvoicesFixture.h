// Thousands of final invoices written straight into an invoice database with SQL, as
// a user who has invoiced for years has them, for passes over all of them (the
// start-up reconciliation into a new or moved suite container): numbered and final,
// one line naming one time entry each, optionally with their archived documents.
// Header-only; link Storage.
#pragma once

#include "Platform/Sql.h"
#include "Platform/Time.h"
#include "Storage/AppDatabase.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ledra::testing {

struct FinalInvoicesSetup {
    int count = 1000;
    // The customer of every invoice.
    std::string orgURN = "sarvo:core/org/acme";
    // With a row in final_documents each, so that nothing is left to render.
    bool archived = false;
    // The number of time entries each invoice's line names: finalInvoiceEntryURN(i),
    // then that URN with "-1", "-2" … appended.
    int entriesPerInvoice = 1;
};

// The id of invoice i (1-based) of insertFinalInvoices, and the time entry its line names.
inline std::string finalInvoiceID(int i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    return id;
}
inline std::string finalInvoiceEntryURN(int i) { return "sarvo:vamo/timeentry/entry-" + std::to_string(i); }

// Adds setup.count final invoices RE-2024-00001 … in one transaction.
inline void insertFinalInvoices(const AppDatabase& db, const FinalInvoicesSetup& setup) {
    using namespace std::chrono;
    const std::string issued = formatStoredTime(sys_days(year(2024) / 3 / 1) + hours(10));
    const std::string due = formatStoredTime(sys_days(year(2024) / 3 / 15) + hours(10));
    const std::string buyer = R"({"address":{"city":"Berlin","countryCode":"DE","lines":["Hauptstr. 1"],)"
                              R"("postalCode":"10115"},"name":"Acme GmbH"})";
    const std::string seller = R"({"address":{"city":"Berlin","countryCode":"DE","lines":["Musterweg 2"],)"
                               R"("postalCode":"10117"},"contactEmail":"rechnung@example.de",)"
                               R"("iban":"DE89370400440532013000","isKleinunternehmer":false,"name":"Muster IT"})";
    const std::string series = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1), "
                               "m(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM m WHERE k < ?2) ";
    const std::string id = "printf('00000000-0000-4000-8000-%012d', i)";
    db.writer()->write([&](sql::Connection& c) {
        c.execute(series
                      + "INSERT INTO invoice (id, number, state, org_urn, issue_date, due_date, buyer_snapshot_json, "
                        "seller_snapshot_json, currency_code, net_cents, tax_breakdown_json, gross_cents, "
                        "payment_terms_days, created_at, finalized_at) SELECT "
                      + id
                      + ", printf('RE-2024-%05d', i), 'draft', ?3, ?4, ?5, ?6, ?7, 'EUR', 10000, "
                        "'[{\"baseCents\":10000,\"taxCents\":1900,\"treatment\":\"standard19\"}]', 11900, 14, ?4, "
                        "?4 FROM n",
                  {int64_t(setup.count), int64_t(1), setup.orgURN, issued, due, buyer, seller});
        c.execute(series
                      + "INSERT INTO invoice_line (id, invoice_id, position, origin, description, quantity_minutes, "
                        "unit, unit_price_cents, tax_treatment, net_cents, source_time_entry_urns_json) SELECT "
                        "printf('10000000-0000-4000-8000-%012d', i), "
                      + id
                      + ", 1, 'auto', 'Umsetzung', 60, 'hours', 10000, 'standard19', 10000, "
                        "CASE WHEN ?2 = 1 THEN json_array('sarvo:vamo/timeentry/entry-' || i) ELSE (SELECT "
                        "json_group_array(value) FROM (SELECT 'sarvo:vamo/timeentry/entry-' || i AS value UNION ALL "
                        "SELECT 'sarvo:vamo/timeentry/entry-' || i || '-' || k FROM m WHERE k < ?2)) END FROM n",
                  {int64_t(setup.count), int64_t(setup.entriesPerInvoice)});
        c.execute("UPDATE invoice SET state = 'final' WHERE state = 'draft' AND number LIKE 'RE-2024-%'");
        if (setup.archived) {
            c.execute("INSERT INTO final_documents (invoice_id, pdf, pdf_sha256, created_at) SELECT id, "
                      "CAST('%PDF-1.7 stand-in' AS BLOB), 'stand-in', created_at FROM invoice "
                      "WHERE number LIKE 'RE-2024-%'");
        }
    });
}

} // namespace ledra::testing
