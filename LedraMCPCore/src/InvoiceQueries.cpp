/*
 * Answers the read-only invoice views with German Markdown built from the invoice and invoice_line
 * tables. Every read goes through readInvoiceTables, which runs a body on the database's reader
 * under a guard over those two tables. List and search first build a Query of SQL text and bound
 * values; the fetch methods collect its rows into records, while listMarkdown and searchMarkdown
 * stream them straight into table rows through invoiceTable. The detail view reads one invoice,
 * then its lines in a second read, and formatDetail lays both out. The three views run the text
 * they build from rows through validUTF8.
 */
#include "LedraMCPCore/InvoiceQueries.h"

#include "Core/LineItem.h"
#include "Core/Money.h"
#include "Invoicing/DraftTypes.h"
#include "Invoicing/InvoiceState.h"
#include "LedraMCPCore/MCPTexts.h"
#include "Platform/Format.h"
#include "Platform/Sql.h"
#include "Platform/Text.h"

#include <charconv>
#include <cstring>
#include <utility>

namespace ledra {

namespace texts = mcptexts;

namespace {

// Every read in this file passes through here: the guard is built before the body runs and lives
// until it returns, so it covers each statement the body issues, and the body's result is handed
// back out.
template <class F>
auto readInvoiceTables(const AppDatabase& db, F&& body) {
    return db.reader()->read([&](sql::Connection& connection) {
        // The invoice database also holds the webhook tables with their signing
        // secrets; no view of this program has any business there.
        sql::TableReadGuard guard(connection, {"invoice", "invoice_line"});
        return body(connection);
    });
}

// Writes rowStart, the cells separated by cellSeparator, then rowEnd: cells "RE-1" and "acme" give
// "| RE-1 | acme |".
void appendRow(std::string& out, std::initializer_list<std::string_view> cells) {
    out += texts::rowStart;
    bool first = true;
    for (auto cell : cells) {
        if (!first) {
            out += texts::cellSeparator;
        }
        out += cell;
        first = false;
    }
    out += texts::rowEnd;
}

std::string tableRow(std::initializer_list<std::string_view> cells) {
    std::string row;
    appendRow(row, cells);
    return row;
}

std::string_view orgTailView(std::string_view orgURN) {
    // Keeps what follows the last colon: "urn:org:acme" gives "acme", a text without a colon comes
    // back whole, and one ending in a colon gives an empty view.
    auto colon = orgURN.rfind(':');
    return colon == std::string_view::npos ? orgURN : orgURN.substr(colon + 1);
}

// The result points into `state` or into a constant, so callers use or copy it while `state` is
// alive; a state that does not parse is shown as stored.
std::string_view stateLabelView(std::string_view state) {
    const auto parsed = invoiceStateFromRawValue(state);
    if (!parsed) {
        return state;
    }
    switch (*parsed) {
    case InvoiceState::draft: return texts::stateDraft;
    case InvoiceState::final: return texts::stateFinal;
    case InvoiceState::sent: return texts::stateSent;
    case InvoiceState::paid: return texts::statePaid;
    case InvoiceState::canceled: return texts::stateCanceled;
    }
    // Reached only for an enum value that none of the cases names.
    return state;
}

// The five cells of a list row, appended to `out`.
void appendListRow(std::string& out, const InvoiceRecord& invoice, const Calendar& calendar) {
    // An invoice without an issue date shows the en dash in its date cell.
    const std::string date =
        invoice.issueDate ? InvoiceQueries::formatDate(*invoice.issueDate, calendar) : std::string(texts::missingValue);
    // The first cell falls back to the id when the invoice has no number.
    appendRow(out, {invoice.number ? std::string_view(*invoice.number) : std::string_view(invoice.id),
                    orgTailView(invoice.orgURN), stateLabelView(invoice.state),
                    Money{.cents = invoice.grossCents, .currencyCode = invoice.currencyCode}.formattedDE(), date});
}

// Runs `statement` and hands each invoice to `each` as its row is read, so that a
// long list never holds all rows at once.
template <class F>
void forEachInvoice(sql::Connection& connection, std::string_view statement, const sql::Params& params, F&& each) {
    auto prepared = connection.prepare(statement);
    prepared.bindAll(params);
    // Each row becomes an InvoiceRecord and goes to `each` before the next step, until step
    // reports no further row.
    while (prepared.step()) {
        each(InvoiceRecord::fromRow(prepared.row()));
    }
}

// SQL text with ? placeholders, and the values bound to them in order.
struct Query {
    std::string statement;
    sql::Params params;
};

// Conditions are joined with AND after a single WHERE. For state "paid" and year 2025 the
// statement is "SELECT * FROM invoice WHERE state = ? AND number LIKE ? ORDER BY ..." with the
// values "paid" and "RE-2025-%"; with neither filter, every invoice comes back.
Query listQuery(const std::optional<std::string>& state, std::optional<int64_t> year) {
    Query query{"SELECT * FROM invoice", {}};
    std::vector<std::string> conditions;
    if (state) {
        conditions.emplace_back("state = ?");
        query.params.emplace_back(*state);
    }
    if (year) {
        conditions.emplace_back("number LIKE ?");
        query.params.emplace_back("RE-" + std::to_string(*year) + "-%");
    }
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        query.statement += i == 0 ? " WHERE " : " AND ";
        query.statement += conditions[i];
    }
    // Invoices without an issue date come last; equal dates are ordered by number, highest first,
    // with missing numbers after those.
    query.statement += " ORDER BY issue_date DESC NULLS LAST, number DESC NULLS LAST";
    return query;
}

// The query goes into the pattern as it is: its "%" and "_" are wildcards.
Query searchQuery(std::string_view text) {
    // "acme" becomes "%acme%"; an empty query gives "%%", which matches every invoice that has any
    // of the three columns set.
    std::string pattern = "%";
    pattern += text;
    pattern += '%';
    // The numbered placeholder ?1 occurs three times, so the single pattern value serves all three
    // columns.
    return {"SELECT * FROM invoice WHERE number LIKE ?1 OR notes LIKE ?1"
            " OR buyer_snapshot_json LIKE ?1 ORDER BY issue_date DESC NULLS LAST",
            {std::move(pattern)}};
}

// Collects every row before returning, unlike invoiceTable, which renders the rows as they are
// read.
std::vector<InvoiceRecord> fetchInvoices(const AppDatabase& db, const Query& query) {
    return readInvoiceTables(db, [&](sql::Connection& connection) {
        std::vector<InvoiceRecord> records;
        forEachInvoice(connection, query.statement, query.params,
                       [&](InvoiceRecord&& invoice) { records.push_back(std::move(invoice)); });
        return records;
    });
}

// `head` followed by one list row per invoice of `query`, rendered while the rows
// are read; nullopt when the query finds no invoice.
std::optional<std::string> invoiceTable(const AppDatabase& db, const Query& query, std::string head) {
    // The calendar is taken once, so every row of one answer uses the same zone.
    const auto calendar = Calendar::current();
    std::string text = std::move(head);
    bool found = false;
    readInvoiceTables(db, [&](sql::Connection& connection) {
        forEachInvoice(connection, query.statement, query.params, [&](const InvoiceRecord& invoice) {
            found = true;
            // Each row starts with a line feed, so `head` must end without one, and the finished
            // table has no trailing line feed.
            text += '\n';
            appendListRow(text, invoice, calendar);
        });
    });
    // Returning nullopt rather than the bare head lets each view give its own empty text.
    if (!found) {
        return std::nullopt;
    }
    return text;
}

// Rows may hold bytes that are not UTF-8; the answer must stay valid text.
std::string validUTF8(std::string text) {
    // Valid text is returned as it came in; otherwise sanitizedUTF8 makes the valid copy.
    if (isValidUTF8(text)) {
        return text;
    }
    return sanitizedUTF8(text);
}

std::string money(int64_t cents, const std::string& currencyCode) {
    return Money{.cents = cents, .currencyCode = currencyCode}.formattedDE();
}

// Joins with line feeds and no trailing one; an empty entry becomes a blank line, which
// formatDetail uses to separate sections.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i];
    }
    return validUTF8(std::move(text));
}

std::string fieldRow(std::string_view label, std::string_view value) { return tableRow({label, value}); }

// minutes / divisor with two decimals ("%.2f"), decimal comma.
std::string twoDecimals(int64_t minutes, double divisor) {
    // to_chars in fixed format with precision 2 rounds to two decimals: 90 minutes over 60 give
    // "1.50", then "1,50"; 64 bytes hold any int64 quotient for these divisors.
    char buffer[64];
    double value = static_cast<double>(minutes) / divisor;
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    std::string text(buffer, result.ptr);
    for (auto& c : text) {
        if (c == '.') {
            c = ',';
        }
    }
    return text;
}

} // namespace

InvoiceQueries::InvoiceQueries(AppDatabase database) : db_(std::move(database)) {}

// MARK: - Queries

std::vector<InvoiceRecord> InvoiceQueries::fetchList(const std::optional<std::string>& state,
                                                     std::optional<int64_t> year) const {
    return fetchInvoices(db_, listQuery(state, year));
}

std::optional<InvoiceRecord> InvoiceQueries::fetchOne(const std::string& idOrNumber) const {
    // Both lookups run in one read: the id first, and the number only when no id matches. Because
    // of LIMIT 1, when several invoices share a number, SQLite decides which one comes back.
    return readInvoiceTables(db_, [&](sql::Connection& connection) -> std::optional<InvoiceRecord> {
        if (auto row = connection.fetchOne("SELECT * FROM invoice WHERE id = ?", {idOrNumber})) {
            return InvoiceRecord::fromRow(*row);
        }
        if (auto row = connection.fetchOne("SELECT * FROM invoice WHERE number = ? LIMIT 1", {idOrNumber})) {
            return InvoiceRecord::fromRow(*row);
        }
        return std::nullopt;
    });
}

std::vector<InvoiceLineRecord> InvoiceQueries::fetchLinesForInvoice(const std::string& id) const {
    return readInvoiceTables(db_, [&](sql::Connection& connection) {
        // Tombstone lines are left out; lines with the same position keep a fixed order by id.
        auto rows = connection.fetchAll(
            "SELECT * FROM invoice_line WHERE invoice_id = ? AND origin <> ? ORDER BY position ASC, id ASC",
            {id, rawValue(LineOrigin::tombstone)});
        std::vector<InvoiceLineRecord> lines;
        lines.reserve(rows.size());
        for (const auto& row : rows) {
            lines.push_back(InvoiceLineRecord::fromRow(row));
        }
        return lines;
    });
}

std::vector<InvoiceRecord> InvoiceQueries::fetchSearch(const std::string& query) const {
    return fetchInvoices(db_, searchQuery(query));
}

// MARK: - Views

std::string InvoiceQueries::listMarkdown(const std::optional<std::string>& state, std::optional<int64_t> year) const {
    // The head ends without a line feed because invoiceTable puts one before each row. When no
    // invoice is found, the answer is only the empty-list text, with no header.
    std::string head(texts::listHeader);
    head += '\n';
    head += texts::listSeparator;
    auto table = invoiceTable(db_, listQuery(state, year), std::move(head));
    if (!table) {
        return std::string(texts::emptyList);
    }
    return validUTF8(std::move(*table));
}

std::string InvoiceQueries::detailMarkdown(const std::string& idOrNumber) const {
    // Two separate reads; the lines are fetched by the found invoice's id, so a lookup by number
    // finds them too.
    auto invoice = fetchOne(idOrNumber);
    if (!invoice) {
        // The caller's text is echoed back, so it goes through validUTF8 just like row data.
        return validUTF8(std::string(texts::notFoundStart) + idOrNumber + std::string(texts::notFoundEnd));
    }
    auto lines = fetchLinesForInvoice(invoice->id);
    return formatDetail(*invoice, lines, Calendar::current());
}

std::string InvoiceQueries::searchMarkdown(const std::string& query) const {
    std::string head(texts::searchHeadingStart);
    // The query is echoed into the heading: with "acme" the text starts "**Suchergebnisse für
    // 'acme':**", then a blank line, then the table header.
    head += query;
    head += texts::searchHeadingEnd;
    head += '\n';
    head += texts::listHeader;
    head += '\n';
    head += texts::listSeparator;
    auto table = invoiceTable(db_, searchQuery(query), std::move(head));
    if (!table) {
        return validUTF8(std::string(texts::emptySearchStart) + query + std::string(texts::emptySearchEnd));
    }
    return validUTF8(std::move(*table));
}

// The same row the list views write, without a line feed.
std::string InvoiceQueries::formatListRow(const InvoiceRecord& invoice, const Calendar& calendar) {
    std::string row;
    appendListRow(row, invoice, calendar);
    return row;
}

std::string InvoiceQueries::formatDetail(const InvoiceRecord& invoice, const std::vector<InvoiceLineRecord>& lines,
                                         const Calendar& calendar) {
    // Layout: title, blank line and field table, then history, positions and notes, each only when
    // present and each after a blank line.
    const std::string missing(texts::missingValue);
    std::vector<std::string> out;
    out.push_back(std::string(texts::detailTitle) + invoice.number.value_or(invoice.id));
    out.emplace_back();
    out.emplace_back(texts::fieldHeader);
    out.emplace_back(texts::fieldSeparator);
    out.push_back(fieldRow(texts::fieldRecipient, orgTail(invoice.orgURN)));
    out.push_back(fieldRow(texts::fieldState, stateLabel(invoice.state)));
    out.push_back(
        fieldRow(texts::fieldIssueDate, invoice.issueDate ? formatDate(*invoice.issueDate, calendar) : missing));
    out.push_back(fieldRow(texts::fieldNet, money(invoice.netCents, invoice.currencyCode)));
    out.push_back(fieldRow(texts::fieldGross, money(invoice.grossCents, invoice.currencyCode)));
    // The due-date and Storno rows appear only when set, whereas a missing issue date still gets a
    // row with the en dash.
    if (invoice.dueDate) {
        out.push_back(fieldRow(texts::fieldDue, formatDate(*invoice.dueDate, calendar)));
    }
    if (invoice.stornoOfInvoiceID) {
        out.push_back(fieldRow(texts::fieldStornoOf, *invoice.stornoOfInvoiceID));
    }

    std::vector<std::string> history;
    // Pointers avoid copying the timestamps; the order is always finalized, sent, paid, canceled,
    // whatever the times themselves are.
    const std::pair<std::string_view, const std::optional<TimePoint>*> stamps[] = {
        {texts::historyFinalized, &invoice.finalizedAt},
        {texts::historySent, &invoice.sentAt},
        {texts::historyPaid, &invoice.paidAt},
        {texts::historyCanceled, &invoice.canceledAt},
    };
    for (const auto& [label, stamp] : stamps) {
        if (*stamp) {
            history.push_back(std::string(texts::bullet) + std::string(label) + formatDate(**stamp, calendar));
        }
    }
    if (!history.empty()) {
        out.emplace_back();
        out.emplace_back(texts::historyHeading);
        out.insert(out.end(), history.begin(), history.end());
    }

    if (!lines.empty()) {
        out.emplace_back();
        out.emplace_back(texts::linesHeading);
        out.emplace_back();
        out.emplace_back(texts::linesHeader);
        out.emplace_back(texts::linesSeparator);
        for (const auto& line : lines) {
            // A missing position or unit price shows the en dash, and so does a missing
            // description.
            const std::string position = line.position ? std::to_string(*line.position) : missing;
            const std::string unitPrice =
                line.unitPriceCents ? money(*line.unitPriceCents, invoice.currencyCode) : missing;
            // The amount the document prints, for a line it prints as this table does
            // (hours or pieces); otherwise the stored amount.
            const bool printedAsListed = line.quantityMinutes && line.unitPriceCents
                                         && (!line.unit || quantityUnitFromRawValue(*line.unit));
            // An absent amount, from either source, shows the en dash in the net cell.
            const std::optional<int64_t> amount = printedAsListed ? line.documentNetCents() : line.netCents;
            const std::string net = amount ? money(*amount, invoice.currencyCode) : missing;
            out.push_back(tableRow({position, line.description.value_or(missing),
                                    formatQuantity(line.quantityMinutes, line.unit), unitPrice, net}));
        }
    }

    // An empty notes string counts as no notes; the notes go in as one entry, so any line breaks
    // in them stay as they are.
    if (invoice.notes && !invoice.notes->empty()) {
        out.emplace_back();
        out.emplace_back(texts::notesHeading);
        out.push_back(*invoice.notes);
    }
    // joinLines also makes the whole text valid UTF-8, which covers every row field used above.
    return joinLines(out);
}

// MARK: - Value formatters

std::string InvoiceQueries::orgTail(std::string_view orgURN) { return std::string(orgTailView(orgURN)); }

std::string InvoiceQueries::stateLabel(std::string_view state) { return std::string(stateLabelView(state)); }

std::string InvoiceQueries::formatDate(TimePoint time, const Calendar& calendar) {
    return formatDateDE(time, calendar);
}

std::string InvoiceQueries::formatQuantity(std::optional<int64_t> minutes, const std::optional<std::string>& unit) {
    // No quantity shows the dash. Hours divide by 60, so 90 minutes give "1,50 Std."; the raw unit
    // "days" divides by 480, so 960 minutes give "2,00 Tage"; any other or absent unit prints
    // whole minutes, as in "45 Min.".
    if (!minutes) {
        return std::string(texts::missingValue);
    }
    if (unit && quantityUnitFromRawValue(*unit) == QuantityUnit::hours) {
        return twoDecimals(*minutes, 60.0) + std::string(texts::hoursSuffix);
    }
    // Unlike hours, days are matched on the raw unit text and not through
    // quantityUnitFromRawValue.
    if (unit == "days") {
        return twoDecimals(*minutes, 480.0) + std::string(texts::daysSuffix);
    }
    return std::to_string(*minutes) + std::string(texts::minutesSuffix);
}

} // namespace ledra
