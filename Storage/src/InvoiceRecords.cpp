/*
 * Maps the invoice, invoice_line and invoice_beleg tables to their record types. Each table has a
 * TableShape (table name, key column, column list) and a values function listing a record's fields
 * in the same order, and the generic sql::record helpers build the SQL from those two; fromRow
 * reads back by column name. Every method takes the caller's connection, so it runs inside
 * whatever transaction the caller holds, and writes touching a finalised invoice or its lines are
 * refused by the schema's triggers rather than here.
 */
#include "Storage/InvoiceRecords.h"

#include "Invoicing/TotalsCalculator.h"
#include "Platform/Checked.h"
#include "Platform/SqlRecord.h"

namespace ledra {

using namespace sql::record;

namespace {

const TableShape& invoiceShape() {
    // 27 columns with id as key; invoiceValues must list the fields in exactly this order, and a
    // column added by a migration needs an entry here, in invoiceValues and in fromRow.
    static const TableShape shape{"invoice",
                                  "id",
                                  {"id",
                                   "number",
                                   "state",
                                   "org_urn",
                                   "engagement_urn",
                                   "type_code",
                                   "issue_date",
                                   "delivery_start",
                                   "delivery_end",
                                   "due_date",
                                   "buyer_snapshot_json",
                                   "seller_snapshot_json",
                                   "currency_code",
                                   "net_cents",
                                   "tax_breakdown_json",
                                   "gross_cents",
                                   "payment_terms_days",
                                   "notes",
                                   "storno_of_invoice_id",
                                   "pdf_path",
                                   "created_at",
                                   "finalized_at",
                                   "sent_at",
                                   "paid_at",
                                   "canceled_at",
                                   "bundle_lines",
                                   "template_id"}};
    return shape;
}

sql::Params invoiceValues(const InvoiceRecord& r) {
    // Dates go through timeValue and the flag through flagValue, matching optionalTime and
    // requiredFlag on the read side.
    return {r.id,
            r.number,
            r.state,
            r.orgURN,
            r.engagementURN,
            r.typeCode,
            timeValue(r.issueDate),
            timeValue(r.deliveryStart),
            timeValue(r.deliveryEnd),
            timeValue(r.dueDate),
            r.buyerSnapshotJSON,
            r.sellerSnapshotJSON,
            r.currencyCode,
            r.netCents,
            r.taxBreakdownJSON,
            r.grossCents,
            r.paymentTermsDays,
            r.notes,
            r.stornoOfInvoiceID,
            r.pdfPath,
            timeValue(r.createdAt),
            timeValue(r.finalizedAt),
            timeValue(r.sentAt),
            timeValue(r.paidAt),
            timeValue(r.canceledAt),
            flagValue(r.bundleLines),
            r.templateID};
}

const TableShape& lineShape() {
    // Same contract as invoiceShape: lineValues follows this column order.
    static const TableShape shape{"invoice_line",
                                  "id",
                                  {"id", "invoice_id", "position", "origin", "title", "description", "quantity_minutes",
                                   "unit", "unit_price_cents", "tax_treatment", "net_cents",
                                   "source_time_entry_urns_json", "source_meeting_urns_json", "line_key"}};
    return shape;
}

sql::Params lineValues(const InvoiceLineRecord& r) {
    return {r.id,
            r.invoiceID,
            r.position,
            r.origin,
            r.title,
            r.description,
            r.quantityMinutes,
            r.unit,
            r.unitPriceCents,
            r.taxTreatment,
            r.netCents,
            r.sourceTimeEntryURNsJSON,
            r.sourceMeetingURNsJSON,
            r.lineKey};
}

const TableShape& belegShape() {
    static const TableShape shape{"invoice_beleg", "id", {"id", "invoice_id", "kind", "meeting_urn", "path"}};
    return shape;
}

sql::Params belegValues(const InvoiceBelegRecord& r) { return {r.id, r.invoiceID, r.kind, r.meetingURN, r.path}; }

// Keeps the order in which fetchRows returns the rows; reserve sizes the vector once.
template <class Record>
std::vector<Record> decodeAll(const std::vector<sql::Row>& rows) {
    std::vector<Record> records;
    records.reserve(rows.size());
    for (const sql::Row& row : rows)
        records.push_back(Record::fromRow(row));
    return records;
}

} // namespace

// MARK: InvoiceRecord

InvoiceRecord InvoiceRecord::fromRow(const sql::Row& row) {
    // Besides the key, the required columns are those the schema declares NOT NULL (state,
    // org_urn, type_code, currency_code, both cent totals, bundle_lines); the rest may be NULL and
    // come back as nullopt.
    InvoiceRecord r;
    r.id = requiredText(row, "id");
    r.number = optionalText(row, "number");
    r.state = requiredText(row, "state");
    r.orgURN = requiredText(row, "org_urn");
    r.engagementURN = optionalText(row, "engagement_urn");
    r.typeCode = requiredInt(row, "type_code");
    r.issueDate = optionalTime(row, "issue_date");
    r.deliveryStart = optionalTime(row, "delivery_start");
    r.deliveryEnd = optionalTime(row, "delivery_end");
    r.dueDate = optionalTime(row, "due_date");
    r.buyerSnapshotJSON = optionalText(row, "buyer_snapshot_json");
    r.sellerSnapshotJSON = optionalText(row, "seller_snapshot_json");
    r.currencyCode = requiredText(row, "currency_code");
    r.netCents = requiredInt(row, "net_cents");
    r.taxBreakdownJSON = optionalText(row, "tax_breakdown_json");
    r.grossCents = requiredInt(row, "gross_cents");
    r.paymentTermsDays = optionalInt(row, "payment_terms_days");
    r.notes = optionalText(row, "notes");
    r.stornoOfInvoiceID = optionalText(row, "storno_of_invoice_id");
    r.pdfPath = optionalText(row, "pdf_path");
    r.createdAt = optionalTime(row, "created_at");
    r.finalizedAt = optionalTime(row, "finalized_at");
    r.sentAt = optionalTime(row, "sent_at");
    r.paidAt = optionalTime(row, "paid_at");
    r.canceledAt = optionalTime(row, "canceled_at");
    r.bundleLines = requiredFlag(row, "bundle_lines");
    r.templateID = optionalText(row, "template_id");
    return r;
}

// Looks up by the primary key id; nullopt when no row has it.
std::optional<InvoiceRecord> InvoiceRecord::fetchOne(sql::Connection& conn, std::string_view id) {
    auto row = fetchRow(conn, invoiceShape(), id);
    if (!row) return std::nullopt;
    return fromRow(*row);
}

std::vector<InvoiceRecord> InvoiceRecord::fetchAll(sql::Connection& conn) {
    return decodeAll<InvoiceRecord>(fetchRows(conn, invoiceShape()));
}

// A plain insert; reusing the id or the number of a non-draft invoice is refused by the
// insert-over-final trigger before the unique constraints apply.
void InvoiceRecord::insert(sql::Connection& conn) const { insertRow(conn, invoiceShape(), invoiceValues(*this)); }
// On a non-draft invoice the triggers abort the statement when a frozen column or the id would
// change, a set pdf_path would change, or state would return to draft.
bool InvoiceRecord::update(sql::Connection& conn) const {
    return updateRow(conn, invoiceShape(), invoiceValues(*this));
}
void InvoiceRecord::save(sql::Connection& conn) const { saveRow(conn, invoiceShape(), invoiceValues(*this)); }
// The delete trigger aborts for any state but draft; the schema declares ON DELETE CASCADE for the
// invoice's lines and belegs.
bool InvoiceRecord::deleteOne(sql::Connection& conn, std::string_view id) {
    return deleteRow(conn, invoiceShape(), id);
}

// MARK: InvoiceLineRecord

int64_t InvoiceLineRecord::documentNetCents() const {
    // Recomputes the net from minutes and unit price instead of reading the stored net_cents; a
    // missing quantity or price counts as 0.
    try {
        return TotalsCalculator::lineNetCents(quantityMinutes.value_or(0), unitPriceCents.value_or(0));
    } catch (const ArithmeticOverflow&) {
        return netCents.value_or(0);
    }
}

InvoiceLineRecord InvoiceLineRecord::fromRow(const sql::Row& row) {
    InvoiceLineRecord r;
    r.id = requiredText(row, "id");
    r.invoiceID = requiredText(row, "invoice_id");
    // origin is NOT NULL with default 'auto' in the schema, so it is required while the other line
    // fields are optional.
    r.position = optionalInt(row, "position");
    r.origin = requiredText(row, "origin");
    r.title = optionalText(row, "title");
    r.description = optionalText(row, "description");
    r.quantityMinutes = optionalInt(row, "quantity_minutes");
    r.unit = optionalText(row, "unit");
    r.unitPriceCents = optionalInt(row, "unit_price_cents");
    r.taxTreatment = optionalText(row, "tax_treatment");
    r.netCents = optionalInt(row, "net_cents");
    r.sourceTimeEntryURNsJSON = optionalText(row, "source_time_entry_urns_json");
    r.sourceMeetingURNsJSON = optionalText(row, "source_meeting_urns_json");
    r.lineKey = optionalText(row, "line_key");
    return r;
}

std::optional<InvoiceLineRecord> InvoiceLineRecord::fetchOne(sql::Connection& conn, std::string_view id) {
    auto row = fetchRow(conn, lineShape(), id);
    if (!row) return std::nullopt;
    return fromRow(*row);
}

std::vector<InvoiceLineRecord> InvoiceLineRecord::fetchAll(sql::Connection& conn) {
    return decodeAll<InvoiceLineRecord>(fetchRows(conn, lineShape()));
}

// Inserting, changing, deleting or moving a line into a non-draft invoice is refused by the line
// triggers; a line whose invoice_id matches no invoice passes them.
void InvoiceLineRecord::insert(sql::Connection& conn) const { insertRow(conn, lineShape(), lineValues(*this)); }
bool InvoiceLineRecord::update(sql::Connection& conn) const { return updateRow(conn, lineShape(), lineValues(*this)); }
void InvoiceLineRecord::save(sql::Connection& conn) const { saveRow(conn, lineShape(), lineValues(*this)); }
bool InvoiceLineRecord::deleteOne(sql::Connection& conn, std::string_view id) {
    return deleteRow(conn, lineShape(), id);
}

// MARK: InvoiceBelegRecord

InvoiceBelegRecord InvoiceBelegRecord::fromRow(const sql::Row& row) {
    InvoiceBelegRecord r;
    r.id = requiredText(row, "id");
    r.invoiceID = requiredText(row, "invoice_id");
    r.kind = optionalText(row, "kind");
    r.meetingURN = optionalText(row, "meeting_urn");
    r.path = optionalText(row, "path");
    return r;
}

std::optional<InvoiceBelegRecord> InvoiceBelegRecord::fetchOne(sql::Connection& conn, std::string_view id) {
    auto row = fetchRow(conn, belegShape(), id);
    if (!row) return std::nullopt;
    return fromRow(*row);
}

std::vector<InvoiceBelegRecord> InvoiceBelegRecord::fetchAll(sql::Connection& conn) {
    return decodeAll<InvoiceBelegRecord>(fetchRows(conn, belegShape()));
}

void InvoiceBelegRecord::insert(sql::Connection& conn) const { insertRow(conn, belegShape(), belegValues(*this)); }
bool InvoiceBelegRecord::update(sql::Connection& conn) const {
    return updateRow(conn, belegShape(), belegValues(*this));
}
void InvoiceBelegRecord::save(sql::Connection& conn) const { saveRow(conn, belegShape(), belegValues(*this)); }
bool InvoiceBelegRecord::deleteOne(sql::Connection& conn, std::string_view id) {
    return deleteRow(conn, belegShape(), id);
}

} // namespace ledra
