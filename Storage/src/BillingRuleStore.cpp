/*
 * Reads and writes per-organisation billing settings in billing_rule, keyed by org_urn. rule and
 * rules never report a missing row: an organisation without one gets
 * BillingRuleRecord::defaultRule, whose values equal the table's column defaults.
 * moveToLowerCaseKeys rewrites each row whose key differs from its lowercasedRoot form onto that
 * form, merging with a row already stored there.
 */
#include "Storage/BillingRuleStore.h"

#include "Platform/SqlRecord.h"
#include "Platform/Text.h"

namespace ledra {

using namespace sql::record;

namespace {

const TableShape& ruleShape() {
    static const TableShape shape{"billing_rule",
                                  "org_urn",
                                  {"org_urn", "interval", "grouping", "line_granularity", "default_tax_treatment",
                                   "payment_terms_days", "buyer_reference", "buyer_email", "export_format",
                                   "rounding_increment_minutes", "rounding_mode", "billing_address_json", "vat_id",
                                   "billing_name"}};
    return shape;
}

BillingRuleRecord fromRow(const sql::Row& row) {
    BillingRuleRecord r;
    r.orgURN = requiredText(row, "org_urn");
    r.interval = requiredText(row, "interval");
    r.grouping = requiredText(row, "grouping");
    r.lineGranularity = requiredText(row, "line_granularity");
    r.defaultTaxTreatment = requiredText(row, "default_tax_treatment");
    r.paymentTermsDays = requiredInt(row, "payment_terms_days");
    r.buyerReference = optionalText(row, "buyer_reference");
    r.buyerEmail = optionalText(row, "buyer_email");
    r.exportFormat = requiredText(row, "export_format");
    r.roundingIncrementMinutes = requiredInt(row, "rounding_increment_minutes");
    r.roundingMode = requiredText(row, "rounding_mode");
    r.billingAddressJSON = optionalText(row, "billing_address_json");
    r.vatId = optionalText(row, "vat_id");
    r.billingName = optionalText(row, "billing_name");
    return r;
}

// Listed in ruleShape's column order; a new column needs its field at the same position here.
sql::Params values(const BillingRuleRecord& r) {
    return {r.orgURN,           r.interval,           r.grouping,   r.lineGranularity, r.defaultTaxTreatment,
            r.paymentTermsDays, r.buyerReference,     r.buyerEmail, r.exportFormat,    r.roundingIncrementMinutes,
            r.roundingMode,     r.billingAddressJSON, r.vatId,      r.billingName};
}

} // namespace

BillingRuleRecord BillingRuleRecord::defaultRule(std::string orgURN) {
    // Aggregate initialisation in BillingRuleRecord's member order; the values (monthly,
    // perEngagement, perDay, standard19, 14 days, zugferd, 0 minutes, up) match the schema
    // defaults, so a missing row reads like a freshly inserted one.
    return BillingRuleRecord{std::move(orgURN), "monthly",    "perEngagement", "perDay", "standard19", 14,
                             std::nullopt,      std::nullopt, "zugferd",       0,        "up",         std::nullopt,
                             std::nullopt,      std::nullopt};
}

BillingRuleStore::BillingRuleStore(AppDatabase db) : db_(std::move(db)) {}

BillingRuleRecord BillingRuleStore::rule(std::string_view orgURN) const {
    return db_.reader()->read([&](sql::Connection& conn) {
        auto row = fetchRow(conn, ruleShape(), orgURN);
        return row ? fromRow(*row) : BillingRuleRecord::defaultRule(std::string(orgURN));
    });
}

std::map<std::string, BillingRuleRecord> BillingRuleStore::rules(const std::set<std::string>& orgURNs) const {
    std::map<std::string, BillingRuleRecord> result;
    // An empty set returns an empty map without opening a read.
    if (orgURNs.empty()) return result;
    db_.reader()->read([&](sql::Connection& conn) {
        // One prepared statement serves every key; the match against org_urn is exact and
        // case-sensitive, and the map is keyed by the URN as asked for.
        auto statement = conn.prepare("SELECT * FROM billing_rule WHERE org_urn = ?1");
        for (const auto& urn : orgURNs) {
            auto row = statement.fetchOne({urn});
            result.emplace(urn, row ? fromRow(*row) : BillingRuleRecord::defaultRule(urn));
        }
    });
    return result;
}

void BillingRuleStore::save(const BillingRuleRecord& record) const {
    db_.writer()->write([&](sql::Connection& conn) { saveRow(conn, ruleShape(), values(record)); });
}

int BillingRuleStore::moveToLowerCaseKeys() const {
    const auto needsMove = [](const std::string& urn) { return lowercasedRoot(urn) != urn; };
    // A read-only scan first, so with nothing to move no write transaction is taken.
    const bool any = db_.reader()->read([&](sql::Connection& conn) {
        for (const sql::Row& row : conn.fetchAll("SELECT org_urn FROM billing_rule"))
            if (needsMove(requiredText(row, "org_urn"))) return true;
        return false;
    });
    if (!any) return 0;
    return db_.writer()->write([&](sql::Connection& conn) {
        int moved = 0;
        // fetchAll returns all rows before the loop changes the table, so deleting variants does
        // not disturb the iteration; ORDER BY makes the merge order repeatable.
        for (const sql::Row& row : conn.fetchAll("SELECT * FROM billing_rule ORDER BY org_urn")) {
            const BillingRuleRecord variant = fromRow(row);
            if (!needsMove(variant.orgURN)) continue;
            BillingRuleRecord target = variant;
            target.orgURN = lowercasedRoot(variant.orgURN);
            // When the target key already has a row, its interval, grouping, line granularity and
            // default tax treatment win and every other field comes from the variant; with two
            // variants of one key, the first creates the row and the second keeps those four
            // fields from it.
            if (const auto existing = fetchRow(conn, ruleShape(), target.orgURN)) {
                const BillingRuleRecord kept = fromRow(*existing);
                target.interval = kept.interval;
                target.grouping = kept.grouping;
                target.lineGranularity = kept.lineGranularity;
                target.defaultTaxTreatment = kept.defaultTaxTreatment;
            }
            saveRow(conn, ruleShape(), values(target));
            // The variant goes only after its data is written under the new key; moved counts
            // merged rows too.
            deleteRow(conn, ruleShape(), variant.orgURN);
            ++moved;
        }
        return moved;
    });
}

} // namespace ledra
