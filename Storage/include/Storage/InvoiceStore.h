#pragma once

#include "Invoicing/InvoiceState.h"
#include "Storage/AppDatabase.h"
#include "Storage/InvoiceRecords.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

// The invoice store's own failures.
class InvoiceStoreError : public std::runtime_error {
public:
    enum class Kind {
        notFound,     // value: the invoice id asked for
        unknownState, // value: the stored state text
        immutable,    // value: the id of a finalised invoice whose frozen content a save would change
    };

    static InvoiceStoreError notFound(std::string id);
    static InvoiceStoreError unknownState(std::string stateText);
    static InvoiceStoreError immutable(std::string id);

    Kind kind() const { return kind_; }
    const std::string& value() const { return value_; }

    bool operator==(const InvoiceStoreError& other) const { return kind_ == other.kind_ && value_ == other.value_; }

private:
    InvoiceStoreError(Kind kind, std::string value);

    Kind kind_;
    std::string value_;
};

// Invoices and their lines. Every query is one read access, every other operation
// one write transaction in which its checks and changes happen together. Database
// errors (sql::SqlError, including the refusals of the schema's triggers) pass
// through unchanged.
class InvoiceStore {
public:
    explicit InvoiceStore(AppDatabase db);

    const AppDatabase& db() const { return db_; }

    // Update every column of the row with the record's id, else insert it.
    // A finalised invoice stays frozen: a save that would change one of its frozen
    // columns fails with InvoiceStoreError::immutable, one that would change its state
    // other than along the state transitions (e.g. back to draft) with
    // InvoiceStateError; nothing is written then.
    void save(const InvoiceRecord& record) const;
    std::optional<InvoiceRecord> fetch(std::string_view id) const;
    // Cascades to lines and attachments; refused by the schema for a non-draft invoice.
    void remove(std::string_view id) const;
    // Newest first by created_at; rows without created_at last.
    std::vector<InvoiceRecord> fetchAll(InvoiceState state) const;
    // Numbers "RE-<year>-%", ordered by number text.
    std::vector<InvoiceRecord> fetchAll(int64_t year) const;
    // Lines without tombstones, by position then id (unpositioned lines first).
    std::vector<InvoiceLineRecord> fetchLines(std::string_view invoiceID) const;
    // All lines, tombstones included, in the same order.
    std::vector<InvoiceLineRecord> fetchAllLines(std::string_view invoiceID) const;

    // Draft settings: change nothing for a missing or non-draft invoice, or when the
    // value is already stored.
    void setBundleLines(std::string_view invoiceID, bool enabled) const;
    void setTemplate(std::string_view invoiceID, const std::optional<std::string>& templateID) const;

    // Moves the invoice to `target` and sets the matching time stamp to `at`.
    // Throws InvoiceStoreError (notFound, unknownState) or InvoiceStateError.
    void transition(std::string_view id, InvoiceState target, TimePoint at) const;

    // Line operations of a draft; each is one write transaction that ends with the
    // invoice's totals recomputed.
    //
    // Writes the line whole when its content (description, title, minutes, price,
    // treatment, unit) differs from the stored row; an "auto" line becomes "user".
    // The line stays in the invoice it is stored under, whatever invoiceID the
    // record carries.
    void saveLine(const InvoiceLineRecord& line) const;
    // Appends an empty "user" line (60 minutes, hours, price 0, standard19; the § 19
    // treatment while the seller profile says Kleinunternehmer).
    void addUserLine(std::string_view invoiceID) const;
    // Hides a line: origin "tombstone", no position.
    void tombstoneLine(std::string_view id) const;
    // Deletes a line; when it was the invoice's last line row the draft goes with it.
    void deleteUserLine(std::string_view id) const;

private:
    AppDatabase db_;
};

} // namespace ledra
