#pragma once

#include "Platform/Text.h"

#include "Platform/Sql.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace ledra {

// One named counter; one row of "sequence".
struct SequenceRecord {
    static constexpr std::string_view databaseTableName = "sequence";

    std::string name;
    int64_t year = 0;
    int64_t nextValue = 0;

    // Every field; texts under canonical equivalence.
    bool operator==(const SequenceRecord& other) const {
        return fieldsEqual(std::tie(name, year, nextValue), std::tie(other.name, other.year, other.nextValue));
    }
};

// Consecutive values per name and year, restarting at 1 for a new year.
//
// For the sequence named "invoice" a draw never hands out a value that an invoice
// number of that year (invoice.number, "RE-<year>-<n>") already carries: when the
// counter comes back to a year it had left (a clock set back, a year drawn again),
// it goes on after the highest number of that year instead of starting over at 1
// (and a counter behind the stored numbers of its year catches up likewise).
class SequenceStore {
public:
    static constexpr std::string_view invoiceSequenceName = "invoice";

    SequenceStore() = default;

    // Draws inside the caller's open write transaction on `conn`: when that
    // transaction rolls back, so does the draw. Database errors pass through; a
    // counter at the largest int64 value throws ArithmeticOverflow; a connection
    // outside a transaction is refused with sql::SqlError (SQLITE_MISUSE).
    int64_t nextValue(std::string_view name, int64_t year, sql::Connection& conn) const;
    // The same in a write transaction of its own.
    int64_t nextValue(std::string_view name, int64_t year, sql::DatabaseWriter& writer) const;
};

} // namespace ledra
