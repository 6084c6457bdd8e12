/*
 * Stores invoices and their lines: reads go through the database reader and every change runs
 * inside one writer call. Invoice saves pass a guard that lets a finalised invoice change only its
 * state, along an allowed transition, and never its frozen columns. Line edits on an invoice
 * finish by recomputing its net, gross and VAT breakdown from the positioned, non-tombstone lines.
 * Adding a line also renumbers the invoice's positions first, so the new line is counted. Removing
 * the last line row of an invoice deletes the invoice itself.
 */
#include "Storage/InvoiceStore.h"

#include "Storage/TaxBreakdownJSON.h"

#include "Core/LineItem.h"
#include "Core/TaxTreatment.h"
#include "Invoicing/DraftTypes.h"
#include "Invoicing/TotalsCalculator.h"
#include "Platform/Crypto.h"
#include "Platform/Text.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

namespace ledra {

namespace {

bool isDraft(const InvoiceRecord& invoice) { return invoiceStateFromRawValue(invoice.state) == InvoiceState::draft; }

bool hasOrigin(const InvoiceLineRecord& line, LineOrigin origin) {
    return lineOriginFromRawValue(line.origin) == origin;
}

std::string stored(const std::optional<TimePoint>& time) {
    // Absent times map to one fixed marker, so two absent values compare equal in the
    // frozen-column check.
    return time ? formatStoredTime(*time) : std::string("\x01NULL");
}

// The columns that the schema freezes once an invoice has left the draft state,
// compared in their stored forms (what the database trigger compares).
bool frozenColumnsEqual(const InvoiceRecord& a, const InvoiceRecord& b) {
    return a.number == b.number && a.orgURN == b.orgURN && a.engagementURN == b.engagementURN
           && a.typeCode == b.typeCode && stored(a.issueDate) == stored(b.issueDate)
           && stored(a.deliveryStart) == stored(b.deliveryStart) && stored(a.deliveryEnd) == stored(b.deliveryEnd)
           && stored(a.dueDate) == stored(b.dueDate) && a.buyerSnapshotJSON == b.buyerSnapshotJSON
           && a.sellerSnapshotJSON == b.sellerSnapshotJSON && a.currencyCode == b.currencyCode
           && a.netCents == b.netCents && a.taxBreakdownJSON == b.taxBreakdownJSON && a.grossCents == b.grossCents
           && a.paymentTermsDays == b.paymentTermsDays && a.notes == b.notes
           && a.stornoOfInvoiceID == b.stornoOfInvoiceID && stored(a.createdAt) == stored(b.createdAt)
           && stored(a.finalizedAt) == stored(b.finalizedAt);
}

// A finalised invoice may only move along the state transitions and never change
// its frozen content.
void checkFrozen(const InvoiceRecord& current, const InvoiceRecord& proposed) {
    // Drafts are unrestricted; every column may change until the invoice leaves the draft state.
    if (isDraft(current)) return;
    // Only a real state change is checked against the transition rules, and both raw states must
    // parse or the save fails as unknownState.
    if (proposed.state != current.state) {
        const auto from = invoiceStateFromRawValue(current.state);
        if (!from) throw InvoiceStoreError::unknownState(current.state);
        const auto to = invoiceStateFromRawValue(proposed.state);
        if (!to) throw InvoiceStoreError::unknownState(proposed.state);
        transition(*from, *to); // throws InvoiceStateError for a forbidden move
    }
    // This runs even after an allowed move, so a save may change the state and the unlisted
    // columns such as sentAt, paidAt or canceledAt, but nothing in the frozen set.
    if (!frozenColumnsEqual(current, proposed)) throw InvoiceStoreError::immutable(current.id);
}

std::vector<InvoiceRecord> decodeInvoices(const std::vector<sql::Row>& rows) {
    std::vector<InvoiceRecord> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out.push_back(InvoiceRecord::fromRow(row));
    return out;
}

std::vector<InvoiceLineRecord> decodeLines(const std::vector<sql::Row>& rows) {
    std::vector<InvoiceLineRecord> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out.push_back(InvoiceLineRecord::fromRow(row));
    return out;
}

// Unordered reads are enough for renumbering, which sorts by its own keys.
std::vector<InvoiceLineRecord> linesOf(sql::Connection& conn, std::string_view invoiceID, bool ordered) {
    std::string query = "SELECT * FROM invoice_line WHERE invoice_id = ?1";
    if (ordered) query += " ORDER BY position ASC, id ASC";
    return decodeLines(conn.fetchAll(query, {invoiceID}));
}

void setPosition(sql::Connection& conn, const std::string& lineID, std::optional<int64_t> position) {
    conn.execute("UPDATE invoice_line SET position = ?1 WHERE id = ?2", {position, lineID});
}

// Automatic lines 1...a by line key (then id), user lines a+1...a+u by position
// (unpositioned last, then id); tombstones lose their position.
void renumberLines(sql::Connection& conn, std::string_view invoiceID) {
    // Example: automatic keys "b" and "a", user positions 3, none and 1 give a=1, b=2, then user
    // 1→3, 3→4, none→5. Lines whose origin parses to none of the three kinds keep their position
    // untouched.
    const std::vector<InvoiceLineRecord> lines = linesOf(conn, invoiceID, false);

    using Keyed = std::pair<std::tuple<std::string, int64_t, std::string>, const InvoiceLineRecord*>;
    std::vector<Keyed> automatic;
    std::vector<Keyed> user;
    for (const InvoiceLineRecord& line : lines) {
        if (hasOrigin(line, LineOrigin::automatic)) {
            // The middle tuple field is fixed at 0, so automatic lines order by NFC line key and
            // then id; a missing key sorts as the empty string, ahead of all others.
            automatic.push_back({{toNFC(line.lineKey.value_or("")), 0, toNFC(line.id)}, &line});
        } else if (hasOrigin(line, LineOrigin::user)) {
            // The empty first field makes user lines order by position, with a missing position
            // taken as the largest int64 so it lands last, and then by id.
            user.push_back(
                {{std::string(), line.position.value_or(std::numeric_limits<int64_t>::max()), toNFC(line.id)}, &line});
        } else if (hasOrigin(line, LineOrigin::tombstone) && line.position) {
            // Tombstones are written only when they still hold a position, which saves needless
            // updates.
            setPosition(conn, line.id, std::nullopt);
        }
    }
    // NFC texts in UTF-8 compare by Unicode scalar values under byte order.
    const auto byKey = [](const Keyed& a, const Keyed& b) { return a.first < b.first; };
    std::stable_sort(automatic.begin(), automatic.end(), byKey);
    std::stable_sort(user.begin(), user.end(), byKey);

    // One counter runs across both groups, so positions are contiguous from 1 with every automatic
    // line ahead of every user line.
    int64_t position = 0;
    for (const auto* group : {&automatic, &user})
        for (const Keyed& entry : *group)
            setPosition(conn, entry.second->id, ++position);
}

// Missing or unparseable unit and tax treatment fall back to hours and standard19, and other
// missing numbers to 0. The position is dereferenced, so callers pass positioned lines only.
LineInput lineInput(const InvoiceLineRecord& line) {
    const QuantityUnit unit =
        line.unit ? quantityUnitFromRawValue(*line.unit).value_or(QuantityUnit::hours) : QuantityUnit::hours;
    const TaxTreatment treatment = line.taxTreatment
                                       ? taxTreatmentFromRawValue(*line.taxTreatment).value_or(TaxTreatment::standard19)
                                       : TaxTreatment::standard19;
    // The title is never passed on, even when the line record has one.
    return LineInput{
        .position = *line.position,
        .title = std::nullopt,
        .description = line.description.value_or(""),
        .quantityMinutes = line.quantityMinutes.value_or(0),
        .unit = unit,
        .unitPriceCents = line.unitPriceCents.value_or(0),
        .taxTreatment = treatment,
    };
}

// Net, gross and VAT breakdown of the invoice from its positioned, visible lines;
// an invoice without any line row is deleted.
void recomputeTotals(sql::Connection& conn, std::string_view invoiceID) {
    const std::vector<InvoiceLineRecord> lines = linesOf(conn, invoiceID, true);
    // Tombstone rows still count here, so an invoice whose lines are all tombstoned is kept, with
    // totals computed from no inputs.
    if (lines.empty()) {
        InvoiceRecord::deleteOne(conn, invoiceID);
        return;
    }
    std::vector<const InvoiceLineRecord*> kept;
    for (const InvoiceLineRecord& line : lines)
        if (!hasOrigin(line, LineOrigin::tombstone) && line.position) kept.push_back(&line);
    // The SQL already orders by position then id; the stable sort keeps that id order among equal
    // positions.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto* a, const auto* b) { return *a->position < *b->position; });

    std::vector<LineInput> inputs;
    inputs.reserve(kept.size());
    for (const auto* line : kept)
        inputs.push_back(lineInput(*line));
    const CalculatedTotals totals = TotalsCalculator::calculate(inputs);

    auto invoice = InvoiceRecord::fetchOne(conn, invoiceID);
    // A line row whose invoice row is gone leaves nothing to update.
    if (!invoice) return;
    invoice->netCents = totals.totals.netCents;
    invoice->grossCents = totals.totals.grossCents;
    invoice->taxBreakdownJSON = TaxBreakdownJSON::encode(totals.vatBreakdown);
    invoice->update(conn);
}

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two absent texts are equal; one absent and one present are not.
    if (!a || !b) return !a && !b;
    return equalNFC(*a, *b);
}

// Position, origin, line key, invoice and stored net are not compared, so saveLine ignores a
// change to those alone.
bool sameContent(const InvoiceLineRecord& a, const InvoiceLineRecord& b) {
    return sameText(a.description, b.description) && sameText(a.title, b.title)
           && a.quantityMinutes == b.quantityMinutes && a.unitPriceCents == b.unitPriceCents
           && sameText(a.taxTreatment, b.taxTreatment) && sameText(a.unit, b.unit);
}

} // namespace

// The message is built before the base is constructed and before value is moved into value_,
// because the base class initialises ahead of the members.
InvoiceStoreError::InvoiceStoreError(Kind kind, std::string value)
    : std::runtime_error([&] {
          switch (kind) {
          case Kind::notFound: return "invoice not found: " + value;
          case Kind::unknownState: return "unknown invoice state: " + value;
          case Kind::immutable: return "invoice is immutable: " + value;
          }
          // Reached only for a kind outside the listed enumerators.
          return value;
      }()),
      kind_(kind), value_(std::move(value)) {}

InvoiceStoreError InvoiceStoreError::notFound(std::string id) { return {Kind::notFound, std::move(id)}; }
InvoiceStoreError InvoiceStoreError::unknownState(std::string stateText) {
    return {Kind::unknownState, std::move(stateText)};
}
InvoiceStoreError InvoiceStoreError::immutable(std::string id) { return {Kind::immutable, std::move(id)}; }

InvoiceStore::InvoiceStore(AppDatabase db) : db_(std::move(db)) {}

// The current row is read and the new one written inside the same writer call, so the frozen check
// sees the row that is then overwritten; an unknown id is inserted without any check.
void InvoiceStore::save(const InvoiceRecord& record) const {
    db_.writer()->write([&](sql::Connection& conn) {
        if (auto current = InvoiceRecord::fetchOne(conn, record.id)) {
            checkFrozen(*current, record);
            record.update(conn);
        } else {
            record.insert(conn);
        }
    });
}

std::optional<InvoiceRecord> InvoiceStore::fetch(std::string_view id) const {
    return db_.reader()->read([&](sql::Connection& conn) { return InvoiceRecord::fetchOne(conn, id); });
}

void InvoiceStore::remove(std::string_view id) const {
    db_.writer()->write([&](sql::Connection& conn) { InvoiceRecord::deleteOne(conn, id); });
}

// Newest first by creation time.
std::vector<InvoiceRecord> InvoiceStore::fetchAll(InvoiceState state) const {
    return db_.reader()->read([&](sql::Connection& conn) {
        return decodeInvoices(
            conn.fetchAll("SELECT * FROM invoice WHERE state = ?1 ORDER BY created_at DESC", {rawValue(state)}));
    });
}

std::vector<InvoiceRecord> InvoiceStore::fetchAll(int64_t year) const {
    // For year 2024 the pattern is "RE-2024-%", matching numbers with that prefix and year;
    // results order by the number text.
    const std::string pattern = "RE-" + std::to_string(year) + "-%";
    return db_.reader()->read([&](sql::Connection& conn) {
        return decodeInvoices(
            conn.fetchAll("SELECT * FROM invoice WHERE number LIKE ?1 ORDER BY number ASC", {pattern}));
    });
}

std::vector<InvoiceLineRecord> InvoiceStore::fetchLines(std::string_view invoiceID) const {
    return db_.reader()->read([&](sql::Connection& conn) {
        // Tombstones are left out here, while fetchAllLines below returns them too.
        return decodeLines(conn.fetchAll("SELECT * FROM invoice_line WHERE invoice_id = ?1 AND origin != ?2 "
                                         "ORDER BY position ASC, id ASC",
                                         {invoiceID, rawValue(LineOrigin::tombstone)}));
    });
}

std::vector<InvoiceLineRecord> InvoiceStore::fetchAllLines(std::string_view invoiceID) const {
    return db_.reader()->read([&](sql::Connection& conn) { return linesOf(conn, invoiceID, true); });
}

void InvoiceStore::setBundleLines(std::string_view invoiceID, bool enabled) const {
    db_.writer()->write([&](sql::Connection& conn) {
        auto invoice = InvoiceRecord::fetchOne(conn, invoiceID);
        // A missing invoice, a non-draft invoice or an unchanged flag leaves the row untouched.
        if (!invoice || !isDraft(*invoice) || invoice->bundleLines == enabled) return;
        conn.execute("UPDATE invoice SET bundle_lines = ?1 WHERE id = ?2", {int64_t{enabled ? 1 : 0}, invoiceID});
    });
}

void InvoiceStore::setTemplate(std::string_view invoiceID, const std::optional<std::string>& templateID) const {
    db_.writer()->write([&](sql::Connection& conn) {
        auto invoice = InvoiceRecord::fetchOne(conn, invoiceID);
        // Like the bundle flag, the template only changes on a draft and only when it differs.
        if (!invoice || !isDraft(*invoice) || textEqual(invoice->templateID, templateID)) return;
        conn.execute("UPDATE invoice SET template_id = ?1 WHERE id = ?2", {templateID, invoiceID});
    });
}

void InvoiceStore::transition(std::string_view id, InvoiceState target, TimePoint at) const {
    db_.writer()->write([&](sql::Connection& conn) {
        auto invoice = InvoiceRecord::fetchOne(conn, id);
        if (!invoice) throw InvoiceStoreError::notFound(std::string(id));
        // The target is validated against the stored state, not a caller-supplied one; a forbidden
        // move throws from ledra::transition and nothing is written.
        const auto current = invoiceStateFromRawValue(invoice->state);
        if (!current) throw InvoiceStoreError::unknownState(invoice->state);
        const InvoiceState next = ledra::transition(*current, target);
        invoice->state = std::string(rawValue(next));
        // Each reached state stamps its own time column with at; returning to draft stamps none.
        switch (next) {
        case InvoiceState::draft: break;
        case InvoiceState::final: invoice->finalizedAt = at; break;
        case InvoiceState::sent: invoice->sentAt = at; break;
        case InvoiceState::paid: invoice->paidAt = at; break;
        case InvoiceState::canceled: invoice->canceledAt = at; break;
        }
        invoice->update(conn);
    });
}

void InvoiceStore::saveLine(const InvoiceLineRecord& line) const {
    db_.writer()->write([&](sql::Connection& conn) {
        const auto current = InvoiceLineRecord::fetchOne(conn, line.id);
        // A missing line or an edit that leaves the compared content unchanged writes nothing and
        // keeps totals as they are.
        if (!current || sameContent(line, *current)) return;
        InvoiceLineRecord row = line;
        // Editing an automatic line turns it into a user line, so later renumbering orders it by
        // position among the user lines.
        if (hasOrigin(row, LineOrigin::automatic)) row.origin = rawValue(LineOrigin::user);
        row.invoiceID = current->invoiceID; // a line never moves to another invoice
        row.update(conn);
        recomputeTotals(conn, current->invoiceID);
    });
}

// The new line starts as one hour (60 minutes) at 0 cents with no position. With two automatic
// lines and user lines at 3 to 5, renumbering gives it position 6.
void InvoiceStore::addUserLine(std::string_view invoiceID) const {
    db_.writer()->write([&](sql::Connection& conn) {
        InvoiceLineRecord line;
        line.id = randomUUID();
        line.invoiceID = std::string(invoiceID);
        line.origin = rawValue(LineOrigin::user);
        line.description = std::string();
        line.quantityMinutes = 60;
        line.unit = rawValue(QuantityUnit::hours);
        line.unitPriceCents = 0;
        // A Kleinunternehmer (§ 19 UStG) charges no VAT on any line.
        const bool kleinunternehmer =
            conn.fetchValue<int64_t>("SELECT is_kleinunternehmer FROM seller_profile WHERE id = 1").value_or(0) != 0;
        line.taxTreatment = rawValue(kleinunternehmer ? TaxTreatment::kleinunternehmer : TaxTreatment::standard19);
        line.netCents = 0;
        line.insert(conn);
        // Renumbering must come first: totals count only positioned lines, so without it the new
        // line would be left out.
        renumberLines(conn, invoiceID);
        recomputeTotals(conn, invoiceID);
    });
}

// The row is kept rather than deleted, so the invoice survives even when this was its last line.
// Positions of the other lines are not renumbered, so a gap can remain.
void InvoiceStore::tombstoneLine(std::string_view id) const {
    db_.writer()->write([&](sql::Connection& conn) {
        auto line = InvoiceLineRecord::fetchOne(conn, id);
        if (!line) return;
        line->origin = rawValue(LineOrigin::tombstone);
        line->position = std::nullopt;
        line->update(conn);
        recomputeTotals(conn, line->invoiceID);
    });
}

// Unlike tombstoneLine the row is removed, so deleting an invoice's last line row makes
// recomputeTotals delete the invoice.
void InvoiceStore::deleteUserLine(std::string_view id) const {
    db_.writer()->write([&](sql::Connection& conn) {
        const auto line = InvoiceLineRecord::fetchOne(conn, id);
        if (!line) return;
        InvoiceLineRecord::deleteOne(conn, id);
        recomputeTotals(conn, line->invoiceID);
    });
}

} // namespace ledra
