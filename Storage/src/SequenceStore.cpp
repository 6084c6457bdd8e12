#include "Storage/SequenceStore.h"

#include "Invoicing/InvoiceNumber.h"
#include "Platform/Checked.h"

#include <algorithm>

namespace ledra {

namespace {

// The highest sequence number of `year` among the stored invoice numbers, 0 when none.
int64_t highestInvoiceNumber(sql::Connection& conn, int64_t year) {
    const std::string pattern = std::string(InvoiceNumber::prefix) + "-" + std::to_string(year) + "-%";
    int64_t highest = 0;
    for (const sql::Row& row : conn.fetchAll("SELECT number FROM invoice WHERE number LIKE ?1", {pattern})) {
        if (row.isNull("number")) continue;
        const auto parsed = InvoiceNumber::parse(row.get<std::string>("number"));
        if (parsed && parsed->year == year) highest = std::max(highest, parsed->sequence);
    }
    return highest;
}

} // namespace

int64_t SequenceStore::nextValue(std::string_view name, int64_t year, sql::Connection& conn) const {
    // Read and advance must be one unit with the caller's use of the value.
    if (!conn.isInTransaction())
        throw sql::SqlError(sql::ResultCode::misuse, "sequence drawn outside a write transaction");
    const auto row = conn.fetchOne("SELECT year, next_value FROM sequence WHERE name = ?1", {name});
    int64_t value = 1;
    if (row && row->get<int64_t>("year") == year) value = row->get<int64_t>("next_value");
    if (name == invoiceSequenceName) {
        // Never a number that is already issued: a year drawn again (clock set back,
        // counter moved on meanwhile) goes on after its highest stored number.
        value = std::max(value, checkedAdd(highestInvoiceNumber(conn, year), 1));
    }
    const int64_t following = checkedAdd(value, 1);
    if (row) {
        conn.execute("UPDATE sequence SET year = ?1, next_value = ?2 WHERE name = ?3", {year, following, name});
    } else {
        conn.execute("INSERT INTO sequence (name, year, next_value) VALUES (?1, ?2, ?3)", {name, year, following});
    }
    return value;
}

int64_t SequenceStore::nextValue(std::string_view name, int64_t year, sql::DatabaseWriter& writer) const {
    return writer.write([&](sql::Connection& conn) { return nextValue(name, year, conn); });
}

} // namespace ledra
