// A fresh invoice database file in a private temporary folder, with helpers to make
// rows and to look at stored columns directly.
#pragma once

#include "Platform/Files.h"
#include "Platform/Sql.h"
#include "Platform/Time.h"
#include "Storage/AppDatabase.h"
#include "Storage/InvoiceRecords.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace ledra::testing_support {

// Parses a stored-time text into a TimePoint and throws invalid_argument carrying that text when
// parseStoredTime gives nothing, so a mistyped fixed time fails the test at once instead of
// yielding an empty value.
inline TimePoint at(const char* stored) {
    auto time = parseStoredTime(stored);
    if (!time) throw std::invalid_argument(stored);
    return *time;
}

// Builds a minimal draft invoice with only id, state, org, type code 380 and currency set;
// createdAt stays empty unless given, and every other field keeps the InvoiceRecord defaults.
inline InvoiceRecord draftRecord(std::string id, std::optional<TimePoint> createdAt = std::nullopt) {
    InvoiceRecord r;
    r.id = std::move(id);
    r.state = "draft";
    r.orgURN = "urn:sarvo:org:acme";
    r.typeCode = 380;
    r.currencyCode = "EUR";
    r.createdAt = createdAt;
    return r;
}

// Builds one line whose netCents is always 0, whatever minutes and price are, so a test that needs
// a net amount must set it afterwards; position and lineKey may be left empty.
inline InvoiceLineRecord lineRecord(std::string id, std::string invoiceID, std::string origin,
                                    std::optional<int64_t> position, int64_t minutes, int64_t priceCents,
                                    std::string treatment, std::optional<std::string> lineKey = std::nullopt) {
    InvoiceLineRecord l;
    l.id = std::move(id);
    l.invoiceID = std::move(invoiceID);
    l.position = position;
    l.origin = std::move(origin);
    // This reads l.id rather than id because the parameter has already been moved from; an id of
    // "l1" gives "Beratung l1".
    l.description = "Beratung " + l.id;
    l.quantityMinutes = minutes;
    l.unit = "hours";
    l.unitPriceCents = priceCents;
    l.taxTreatment = std::move(treatment);
    l.netCents = 0;
    l.lineKey = std::move(lineKey);
    return l;
}

// Each test gets a new temporary folder with a fresh on-disk database in it, and every helper
// below goes through the database's single writer.
class StoreTest : public ::testing::Test {
protected:
    // Runs a query on the writer and gives the first column of the first row
    // (nullopt for no row or NULL), as text.
    std::optional<std::string> column(const std::string& query, const sql::Params& params = {}) {
        return db.writer()->read([&](sql::Connection& conn) -> std::optional<std::string> {
            auto row = conn.fetchOne(query, params);
            if (!row || (*row)[0].isNull()) return std::nullopt;
            const sql::Value& v = (*row)[0];
            // Integer columns come back as decimal text, and any other non-null value is taken as
            // its bytes.
            if (v.type() == sql::Value::Type::integer) return std::to_string(v.asInt64());
            return v.asBytes();
        });
    }

    void exec(const std::string& statement, const sql::Params& params = {}) {
        db.writer()->write([&](sql::Connection& conn) { conn.execute(statement, params); });
    }

    void insert(const InvoiceRecord& r) {
        db.writer()->write([&](sql::Connection& conn) { r.insert(conn); });
    }
    void insert(const InvoiceLineRecord& r) {
        db.writer()->write([&](sql::Connection& conn) { r.insert(conn); });
    }

    // dir is declared before db, so the folder exists when the database file is opened in it, and
    // db is destroyed first, before the folder goes.
    TemporaryDirectory dir;
    AppDatabase db = AppDatabase::makeOnDisk(dir.path() / "ledra.sqlite");
};

} // namespace ledra::testing_support
