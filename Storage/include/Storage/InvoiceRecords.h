#pragma once

#include "Platform/Text.h"

#include "Platform/Time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace ledra {

namespace sql {
class Connection;
class Row;
} // namespace sql

// Row records of the invoice database. Each record has one field per column of its
// table; absent fields are NULL, points in time are stored as "yyyy-MM-dd HH:mm:ss.SSS"
// in UTC (formatStoredTime), flags as 1/0. The records carry values only: they check
// nothing and parse none of their JSON texts.
//
// Every record type offers the same persistence operations on an open connection
// (inside a read or write transaction of the caller):
//   fetchOne(conn, id)            the row with that primary key, or nullopt
//   fetchAll(conn)                every row of the table
//   insert(conn)                  INSERT naming every column; constraint errors abort
//   update(conn)                  UPDATE of every column by primary key; false when no row had it
//   save(conn)                    update, else insert
//   deleteOne(conn, id)           DELETE by primary key; false when no row had it
// Reading fails with sql::SqlError (a decoding error) when a column of a field that
// cannot be absent is missing, NULL or of the wrong kind.

struct InvoiceRecord {
    static constexpr std::string_view databaseTableName = "invoice";

    std::string id;
    std::optional<std::string> number;
    std::string state; // text of an InvoiceState
    std::string orgURN;
    std::optional<std::string> engagementURN;
    int64_t typeCode = 380;
    std::optional<TimePoint> issueDate;
    std::optional<TimePoint> deliveryStart;
    std::optional<TimePoint> deliveryEnd;
    std::optional<TimePoint> dueDate;
    std::optional<std::string> buyerSnapshotJSON;
    std::optional<std::string> sellerSnapshotJSON;
    std::string currencyCode;
    int64_t netCents = 0;
    std::optional<std::string> taxBreakdownJSON;
    int64_t grossCents = 0;
    std::optional<int64_t> paymentTermsDays;
    std::optional<std::string> notes;
    std::optional<std::string> stornoOfInvoiceID;
    std::optional<std::string> pdfPath;
    std::optional<TimePoint> createdAt;
    std::optional<TimePoint> finalizedAt;
    std::optional<TimePoint> sentAt;
    std::optional<TimePoint> paidAt;
    std::optional<TimePoint> canceledAt;
    bool bundleLines = false;
    std::optional<std::string> templateID;

    // Every field; texts under canonical equivalence.
    bool operator==(const InvoiceRecord& other) const {
        return fieldsEqual(std::tie(id, number, state, orgURN, engagementURN, typeCode, issueDate, deliveryStart,
                                    deliveryEnd, dueDate, buyerSnapshotJSON, sellerSnapshotJSON, currencyCode, netCents,
                                    taxBreakdownJSON, grossCents, paymentTermsDays, notes, stornoOfInvoiceID, pdfPath,
                                    createdAt, finalizedAt, sentAt, paidAt, canceledAt, bundleLines, templateID),
                           std::tie(other.id, other.number, other.state, other.orgURN, other.engagementURN,
                                    other.typeCode, other.issueDate, other.deliveryStart, other.deliveryEnd,
                                    other.dueDate, other.buyerSnapshotJSON, other.sellerSnapshotJSON,
                                    other.currencyCode, other.netCents, other.taxBreakdownJSON, other.grossCents,
                                    other.paymentTermsDays, other.notes, other.stornoOfInvoiceID, other.pdfPath,
                                    other.createdAt, other.finalizedAt, other.sentAt, other.paidAt, other.canceledAt,
                                    other.bundleLines, other.templateID));
    }

    static InvoiceRecord fromRow(const sql::Row& row);
    static std::optional<InvoiceRecord> fetchOne(sql::Connection& conn, std::string_view id);
    static std::vector<InvoiceRecord> fetchAll(sql::Connection& conn);
    void insert(sql::Connection& conn) const;
    bool update(sql::Connection& conn) const;
    void save(sql::Connection& conn) const;
    static bool deleteOne(sql::Connection& conn, std::string_view id);
};

struct InvoiceLineRecord {
    static constexpr std::string_view databaseTableName = "invoice_line";

    std::string id;
    std::string invoiceID;
    std::optional<int64_t> position;
    std::string origin; // text of a LineOrigin: "auto", "user", "tombstone"
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<int64_t> quantityMinutes;
    std::optional<std::string> unit; // text of a QuantityUnit
    std::optional<int64_t> unitPriceCents;
    std::optional<std::string> taxTreatment; // text of a TaxTreatment
    std::optional<int64_t> netCents;
    std::optional<std::string> sourceTimeEntryURNsJSON;
    std::optional<std::string> sourceMeetingURNsJSON;
    std::optional<std::string> lineKey;

    // The line's amount as its document prints it: the quantity in hundredth hours
    // times the unit price, rounded half away from zero; a missing quantity or price
    // counts as 0, as on the document. Rows written before amounts were taken this way
    // may store another netCents (final rows are never rewritten): screens and tools
    // show this amount, which is the one that adds up to the invoice's net. Falls back
    // to the stored netCents (or 0) when the product leaves the 64-bit range.
    int64_t documentNetCents() const;

    // Every field; texts under canonical equivalence.
    bool operator==(const InvoiceLineRecord& other) const {
        return fieldsEqual(
            std::tie(id, invoiceID, position, origin, title, description, quantityMinutes, unit, unitPriceCents,
                     taxTreatment, netCents, sourceTimeEntryURNsJSON, sourceMeetingURNsJSON, lineKey),
            std::tie(other.id, other.invoiceID, other.position, other.origin, other.title, other.description,
                     other.quantityMinutes, other.unit, other.unitPriceCents, other.taxTreatment, other.netCents,
                     other.sourceTimeEntryURNsJSON, other.sourceMeetingURNsJSON, other.lineKey));
    }

    static InvoiceLineRecord fromRow(const sql::Row& row);
    static std::optional<InvoiceLineRecord> fetchOne(sql::Connection& conn, std::string_view id);
    static std::vector<InvoiceLineRecord> fetchAll(sql::Connection& conn);
    void insert(sql::Connection& conn) const;
    bool update(sql::Connection& conn) const;
    void save(sql::Connection& conn) const;
    static bool deleteOne(sql::Connection& conn, std::string_view id);
};

struct InvoiceBelegRecord {
    static constexpr std::string_view databaseTableName = "invoice_beleg";

    std::string id;
    std::string invoiceID;
    std::optional<std::string> kind;
    std::optional<std::string> meetingURN;
    std::optional<std::string> path;

    // Every field; texts under canonical equivalence.
    bool operator==(const InvoiceBelegRecord& other) const {
        return fieldsEqual(std::tie(id, invoiceID, kind, meetingURN, path),
                           std::tie(other.id, other.invoiceID, other.kind, other.meetingURN, other.path));
    }

    static InvoiceBelegRecord fromRow(const sql::Row& row);
    static std::optional<InvoiceBelegRecord> fetchOne(sql::Connection& conn, std::string_view id);
    static std::vector<InvoiceBelegRecord> fetchAll(sql::Connection& conn);
    void insert(sql::Connection& conn) const;
    bool update(sql::Connection& conn) const;
    void save(sql::Connection& conn) const;
    static bool deleteOne(sql::Connection& conn, std::string_view id);
};

} // namespace ledra
