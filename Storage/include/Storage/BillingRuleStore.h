#pragma once

#include "Platform/Text.h"

#include "Storage/AppDatabase.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace ledra {

// The billing rule of one customer organisation; one row of "billing_rule". The
// enumerated settings are kept as their stored texts, unchecked.
struct BillingRuleRecord {
    static constexpr std::string_view databaseTableName = "billing_rule";

    std::string orgURN;
    std::string interval;
    std::string grouping;
    std::string lineGranularity;
    std::string defaultTaxTreatment;
    int64_t paymentTermsDays = 0;
    std::optional<std::string> buyerReference;
    std::optional<std::string> buyerEmail;
    std::string exportFormat;
    int64_t roundingIncrementMinutes = 0;
    std::string roundingMode;
    std::optional<std::string> billingAddressJSON;
    std::optional<std::string> vatId;
    std::optional<std::string> billingName;

    // The rule of a customer without a row: monthly, perEngagement, perDay,
    // standard19, 14 days, zugferd, no rounding ("up"), nothing else set.
    static BillingRuleRecord defaultRule(std::string orgURN);

    // Every field; texts under canonical equivalence.
    bool operator==(const BillingRuleRecord& other) const {
        return fieldsEqual(std::tie(orgURN, interval, grouping, lineGranularity, defaultTaxTreatment, paymentTermsDays,
                                    buyerReference, buyerEmail, exportFormat, roundingIncrementMinutes, roundingMode,
                                    billingAddressJSON, vatId, billingName),
                           std::tie(other.orgURN, other.interval, other.grouping, other.lineGranularity,
                                    other.defaultTaxTreatment, other.paymentTermsDays, other.buyerReference,
                                    other.buyerEmail, other.exportFormat, other.roundingIncrementMinutes,
                                    other.roundingMode, other.billingAddressJSON, other.vatId, other.billingName));
    }
};

class BillingRuleStore {
public:
    explicit BillingRuleStore(AppDatabase db);

    // The stored rule (exact, case-sensitive URN), else the default rule; writes nothing.
    BillingRuleRecord rule(std::string_view orgURN) const;
    // The stored rules of the named customers (exact, case-sensitive URNs), read in one
    // transaction; a customer without a row has the default rule.
    std::map<std::string, BillingRuleRecord> rules(const std::set<std::string>& orgURNs) const;
    // Update every column by org_urn, else insert.
    void save(const BillingRuleRecord& record) const;
    // Moves every rule stored under a URN that is not in lower case (ICU root lower-casing)
    // to the lower-case URN, the one key under which drafts read a customer's rule. When
    // that key has a row already, the fields the billing rule sheet edits come from the
    // moved rule and interval, grouping, line granularity and tax treatment stay; the
    // moved row is deleted. One write transaction, written only when there is something
    // to move. Returns the number of rows moved.
    int moveToLowerCaseKeys() const;

private:
    AppDatabase db_;
};

} // namespace ledra
