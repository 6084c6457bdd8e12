/*
 * Builds a fixed invoice database for tests. Two plain structs describe one invoice row and one
 * line row with column defaults, and insertInvoice writes them. insertFixtureInvoices lays down
 * the nine invoices named by the id constants, and makeFixtureDatabase does all of it in one write
 * on a new on-disk database. Each invoice is written as a draft first so that its lines are
 * accepted, and its real state is set last. Tests look rows up by the id constants, so changing an
 * id or an amount here changes what those tests expect.
 */
#pragma once

// A small invoice database for the MCP views: drafts, final, sent, paid and
// cancelled invoices, a cancellation invoice (storno), an invoice of another year,
// odd rows (unknown state, lower-case number, URN tails) and lines of every unit.
// Written through the real migrations and plain parameterised SQL.

#include "Platform/Sql.h"
#include "Storage/AppDatabase.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ledra::testing {

// Fixed ids in UUID form that differ only in the last digit, so tests can fetch each invoice
// directly; the order matches the insert order below.
inline constexpr const char* draftWithLinesID = "00000000-0000-4000-8000-000000000001";
inline constexpr const char* draftWithNotesID = "00000000-0000-4000-8000-000000000002";
inline constexpr const char* finalID = "00000000-0000-4000-8000-000000000003";
inline constexpr const char* sentID = "00000000-0000-4000-8000-000000000004";
inline constexpr const char* paidID = "00000000-0000-4000-8000-000000000005";
inline constexpr const char* canceledID = "00000000-0000-4000-8000-000000000006";
inline constexpr const char* stornoID = "00000000-0000-4000-8000-000000000007";
inline constexpr const char* lastYearID = "00000000-0000-4000-8000-000000000008";
inline constexpr const char* oddID = "00000000-0000-4000-8000-000000000009";

// Mirrors one invoice row. Empty optionals are written as NULL, and currency and type code have
// defaults, so most fixtures leave them unset.
struct FixtureInvoice {
    std::string id{};
    std::optional<std::string> number{};
    std::string state{};
    std::string orgURN{};
    // Default type code for the fixtures; only the cancellation invoice sets another.
    int64_t typeCode = 380;
    std::optional<std::string> issueDate{};
    std::optional<std::string> dueDate{};
    std::optional<std::string> buyerSnapshotJSON{};
    int64_t netCents = 0;
    int64_t grossCents = 0;
    std::optional<std::string> notes{};
    std::optional<std::string> stornoOf{};
    std::optional<std::string> finalizedAt{};
    std::optional<std::string> sentAt{};
    std::optional<std::string> paidAt{};
    std::optional<std::string> canceledAt{};
    std::string currencyCode = "EUR";
};

// Mirrors one invoice_line row. A missing position, description, quantity, unit or amount is
// stored as NULL, and origin defaults to "auto".
struct FixtureLine {
    std::string id{};
    std::string invoiceID{};
    std::optional<int64_t> position{};
    std::string origin = "auto";
    std::optional<std::string> description{};
    std::optional<int64_t> quantityMinutes{};
    std::optional<std::string> unit{};
    std::optional<int64_t> unitPriceCents{};
    std::optional<int64_t> netCents{};
};

// Inserts the invoice as a draft, its lines, then moves it to its state (the
// database refuses lines of an invoice that is no longer a draft).
inline void insertInvoice(sql::Connection& db, const FixtureInvoice& invoice,
                          const std::vector<FixtureLine>& lines = {}) {
    // The state is fixed to 'draft' whatever invoice.state says, and created_at is one shared
    // constant, so every row has the same creation time. Timestamps such as finalizedAt are
    // written already at this step.
    db.execute("INSERT INTO invoice (id, number, state, org_urn, type_code, issue_date, due_date, "
               "buyer_snapshot_json, currency_code, net_cents, gross_cents, notes, storno_of_invoice_id, "
               "created_at, finalized_at, sent_at, paid_at, canceled_at) "
               "VALUES (?, ?, 'draft', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2025-01-01 00:00:00.000', ?, ?, ?, ?)",
               {invoice.id, invoice.number, invoice.orgURN, invoice.typeCode, invoice.issueDate, invoice.dueDate,
                invoice.buyerSnapshotJSON, invoice.currencyCode, invoice.netCents, invoice.grossCents, invoice.notes,
                invoice.stornoOf, invoice.finalizedAt, invoice.sentAt, invoice.paidAt, invoice.canceledAt});
    // Every line is stored with the same tax treatment; the fixtures vary only unit, quantity and
    // amounts.
    for (const auto& line : lines) {
        db.execute("INSERT INTO invoice_line (id, invoice_id, position, origin, description, quantity_minutes, "
                   "unit, unit_price_cents, tax_treatment, net_cents) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'standard19', ?)",
                   {line.id, line.invoiceID, line.position, line.origin, line.description, line.quantityMinutes,
                    line.unit, line.unitPriceCents, line.netCents});
    }
    // Skipped for drafts, which are already in place; any other value, even one the views do not
    // know, is written as given.
    if (invoice.state != "draft") {
        db.execute("UPDATE invoice SET state = ? WHERE id = ?", {invoice.state, invoice.id});
    }
}

inline void insertFixtureInvoices(sql::Connection& db) {
    // Buyer snapshots are stored as JSON text; the first one is reused by several invoices of the
    // same organisation.
    const std::string acme = R"({"address":{"city":"Berlin"},"name":"ACME GmbH"})";
    const std::string acmeTools = R"({"name":"Acme Tools AG"})";

    // A draft whose net is its one line: 90 minutes at 10000 cents per hour is 1.5 hours, or 15000
    // cents. The gross of 17850 is that plus 19 percent.
    insertInvoice(db,
                  {.id = draftWithLinesID,
                   .state = "draft",
                   .orgURN = "sarvo:core/org/acme",
                   .netCents = 15000,
                   .grossCents = 17850},
                  {{.id = "l-1-1",
                    .invoiceID = draftWithLinesID,
                    .position = 1,
                    .description = "Entwicklung",
                    .quantityMinutes = 90,
                    .unit = "hours",
                    .unitPriceCents = 10000,
                    .netCents = 15000}});
    // A draft without lines, number or dates, carrying only notes.
    insertInvoice(
        db,
        {.id = draftWithNotesID, .state = "draft", .orgURN = "sarvo:core/org/beta", .notes = "Entwurf mit 50% Rabatt"});
    // A final invoice whose net of 123456 is the sum of its three priced lines, 15000 + 5000 +
    // 103456, and whose gross of 146913 is 19 percent more, rounded. Its other three lines are
    // left out of that sum: one has no price, one has only an id and origin, and one is a
    // tombstone.
    insertInvoice(db,
                  {.id = finalID,
                   .number = "RE-2025-001",
                   .state = "final",
                   .orgURN = "sarvo:core/org/acme",
                   .issueDate = "2025-01-15 09:30:00.000",
                   .dueDate = "2025-01-29 09:30:00.000",
                   .buyerSnapshotJSON = acme,
                   .netCents = 123456,
                   .grossCents = 146913,
                   .notes = "Danke für den Auftrag.\nZahlbar ohne Abzug.",
                   .finalizedAt = "2025-01-15 09:30:00.000"},
                  {
                      {.id = "l-3-1",
                       .invoiceID = finalID,
                       .position = 1,
                       .description = "Beratung",
                       .quantityMinutes = 90,
                       .unit = "hours",
                       .unitPriceCents = 10000,
                       .netCents = 15000},
                      {.id = "l-3-2",
                       .invoiceID = finalID,
                       .position = 2,
                       .description = "Lizenz",
                       .quantityMinutes = 60,
                       .unit = "piece",
                       .unitPriceCents = 5000,
                       .netCents = 5000},
                      {.id = "l-3-3",
                       .invoiceID = finalID,
                       .position = 3,
                       .description = "Workshop",
                       .quantityMinutes = 960,
                       .unit = "days",
                       .unitPriceCents = 51728,
                       .netCents = 103456},
                      {.id = "l-3-4",
                       .invoiceID = finalID,
                       .position = 4,
                       .description = "",
                       .quantityMinutes = 45,
                       .unit = "hours"},
                      {.id = "l-3-0", .invoiceID = finalID, .position = std::nullopt, .origin = "user"},
                      {.id = "l-3-9",
                       .invoiceID = finalID,
                       .position = 5,
                       .origin = "tombstone",
                       .description = "Gelöschte Zeile",
                       .quantityMinutes = 30,
                       .unit = "hours",
                       .unitPriceCents = 100,
                       .netCents = 50},
                  });
    // A sent invoice without notes or lines; its issue time sits half an hour before midnight, and
    // its sent time comes after its finalisation.
    insertInvoice(db, {.id = sentID,
                       .number = "RE-2025-002",
                       .state = "sent",
                       .orgURN = "sarvo:core/org/beta",
                       .issueDate = "2025-01-31 23:30:00.000",
                       .dueDate = "2025-02-14 23:30:00.000",
                       .buyerSnapshotJSON = R"({"name":"Beta KG"})",
                       .netCents = 100000,
                       .grossCents = 119000,
                       .finalizedAt = "2025-01-31 23:30:00.000",
                       .sentAt = "2025-02-02 10:00:00.000"});
    // A paid invoice of a third organisation, with no due date and a buyer snapshot that holds
    // only a name.
    insertInvoice(db, {.id = paidID,
                       .number = "RE-2025-003",
                       .state = "paid",
                       .orgURN = "sarvo:core/org/acme-tools",
                       .issueDate = "2025-03-01 08:00:00.000",
                       .buyerSnapshotJSON = acmeTools,
                       .netCents = 50000,
                       .grossCents = 59500,
                       .finalizedAt = "2025-03-01 08:00:00.000",
                       .sentAt = "2025-03-02 08:00:00.000",
                       .paidAt = "2025-03-20 12:00:00.000"});
    // A cancelled invoice; its amounts are exactly reversed by the cancellation invoice below.
    insertInvoice(db, {.id = canceledID,
                       .number = "RE-2025-004",
                       .state = "canceled",
                       .orgURN = "sarvo:core/org/acme",
                       .issueDate = "2025-04-10 10:00:00.000",
                       .dueDate = "2025-04-24 10:00:00.000",
                       .buyerSnapshotJSON = acme,
                       .netCents = 50000,
                       .grossCents = 59500,
                       .finalizedAt = "2025-04-10 10:00:00.000",
                       .canceledAt = "2025-04-12 10:00:00.000"});
    // A cancellation invoice. It points back to the cancelled one through stornoOf, uses a type
    // code other than the default and stores negative amounts. Its line is -300 minutes, that is
    // -5 hours at 10000 cents, giving -50000.
    insertInvoice(db,
                  {.id = stornoID,
                   .number = "RE-2025-005",
                   .state = "final",
                   .orgURN = "sarvo:core/org/acme",
                   .typeCode = 384,
                   .issueDate = "2025-04-12 10:00:00.000",
                   .dueDate = "2025-04-26 10:00:00.000",
                   .buyerSnapshotJSON = acme,
                   .netCents = -50000,
                   .grossCents = -59500,
                   .stornoOf = canceledID,
                   .finalizedAt = "2025-04-12 10:00:00.000"},
                  {{.id = "l-7-1",
                    .invoiceID = stornoID,
                    .position = 1,
                    .description = "Storno: Beratung",
                    .quantityMinutes = -300,
                    .unit = "hours",
                    .unitPriceCents = 10000,
                    .netCents = -50000}});
    // Numbered in an earlier year than the others, with an organisation URN that has no colon at
    // all and amounts of one cent.
    insertInvoice(db, {.id = lastYearID,
                       .number = "RE-2024-007",
                       .state = "paid",
                       .orgURN = "org-ohne-doppelpunkt",
                       .issueDate = "2024-12-20 11:00:00.000",
                       .netCents = 1,
                       .grossCents = 1,
                       .finalizedAt = "2024-12-20 11:00:00.000",
                       .paidAt = "2025-01-05 11:00:00.000"});
    // Rows the views must cope with: a state outside the known set, a lower-case number, a URN
    // that ends right after its colon, zero amounts, and notes that are empty rather than NULL.
    insertInvoice(db, {.id = oddID,
                       .number = "re-2025-006",
                       .state = "archived",
                       .orgURN = "sarvo:",
                       .issueDate = "2025-05-05 10:00:00.000",
                       .netCents = 0,
                       .grossCents = 0,
                       .notes = ""});
}

// A database file at `file` with the full schema and the fixture invoices.
inline AppDatabase makeFixtureDatabase(const std::filesystem::path& file) {
    // Opens the on-disk database through AppDatabase; the fixtures then go in through its writer
    // in a single write call.
    auto database = AppDatabase::makeOnDisk(file);
    database.writer()->write([](sql::Connection& db) { insertFixtureInvoices(db); });
    return database;
}

} // namespace ledra::testing
