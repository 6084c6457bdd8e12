// Directory records and events read from rows as other suite applications may
// have written them.
#include "SarvoGraph/DirectoryRecords.h"

#include "Platform/Sql.h"

#include <gtest/gtest.h>

using namespace ledra;
using namespace ledra::graph;

namespace {

sql::Row row(const std::string& select) {
    sql::DatabaseQueue db;
    return db.read([&](sql::Connection& c) { return *c.fetchOne(select); });
}

TimePoint at(const char* stored) { return *parseStoredTime(stored); }

} // namespace

TEST(DirectoryRecords, ReadDatesInEveryAcceptedForm) {
    struct Case {
        const char* column;
        std::optional<TimePoint> expected;
    };
    const Case cases[] = {
        {"0", at("1970-01-01 00:00:00.000")},
        {"1.5", at("1970-01-01 00:00:01.500")},
        {"'2025-03-04 09:15:00.250'", at("2025-03-04 09:15:00.250")},
        {"'2025-03-04T09:15:00'", at("2025-03-04 09:15:00.000")},
        {"'2025-03-04 09:15'", at("2025-03-04 09:15:00.000")},
        {"'2025-03-04'", at("2025-03-04 00:00:00.000")},
        {"'2025-03-04T09:15:00.123456Z'", at("2025-03-04 09:15:00.123") + std::chrono::microseconds(456)},
        {"'2025-02-30'", std::nullopt},
        {"'yesterday'", std::nullopt},
        {"x'00'", std::nullopt},
        {"NULL", std::nullopt},
    };
    for (const auto& c : cases) {
        auto organization = Organization::fromRow(
            row(std::string("SELECT 'o1' AS id, 'ACME' AS name, ") + c.column + " AS createdAt, 0 AS updatedAt"));
        if (c.expected) {
            ASSERT_TRUE(organization) << c.column;
            EXPECT_EQ(organization->createdAt, *c.expected) << c.column;
            EXPECT_EQ(organization->color, std::nullopt); // no color column: a core-v1 table
        } else {
            EXPECT_FALSE(organization) << c.column;
        }
    }
}

TEST(DirectoryRecords, ReadOptionalTextsNumbersAndListsLeniently) {
    auto organization = Organization::fromRow(
        row("SELECT 42 AS id, 'ACME' AS name, 7 AS vatId, 2.5 AS domain, 3.0 AS color, NULL AS address, "
            "0 AS createdAt, 0 AS updatedAt, 'extra' AS ignored"));
    ASSERT_TRUE(organization);
    EXPECT_EQ(organization->id, "42");
    EXPECT_EQ(organization->vatId, "7");
    EXPECT_EQ(organization->domain, "2.5");
    EXPECT_EQ(organization->color, "3.0");
    EXPECT_EQ(organization->address, std::nullopt);

    EXPECT_FALSE(Organization::fromRow(row("SELECT 'o' AS id, NULL AS name, 0 AS createdAt, 0 AS updatedAt")));
    EXPECT_FALSE(Organization::fromRow(row("SELECT 'o' AS id, 'n' AS name, 0 AS createdAt")));

    for (const char* emails : {"NULL", "'not json'", "'{\"a\":1}'", "'[1]'"}) {
        auto contact = Contact::fromRow(row(std::string("SELECT 'c' AS id, 'Eva' AS displayName, ") + emails
                                            + " AS emails, '[\"+49\"]' AS phones, 0 AS createdAt, 0 AS updatedAt"));
        ASSERT_TRUE(contact) << emails;
        EXPECT_TRUE(contact->emails.empty()) << emails;
        EXPECT_EQ(contact->phones, std::vector<std::string>{"+49"});
        EXPECT_TRUE(contact->mergedRefs.empty()); // no such column
    }
}

TEST(DirectoryRecords, ReadEngagementStatusAndRateAsStoredByOthers) {
    struct Case {
        const char* status;
        const char* rate;
        Engagement::Status expectedStatus;
        std::optional<double> expectedRate;
    };
    const Case cases[] = {
        {"'archived'", "95.5", Engagement::Status::archived, 95.5},
        {"'Archived'", "NULL", Engagement::Status::active, std::nullopt},
        {"''", "'abc'", Engagement::Status::active, 0.0},
        {"'paused'", "'12.5 EUR'", Engagement::Status::active, 12.5},
        {"'active'", "100", Engagement::Status::active, 100.0},
    };
    for (const auto& c : cases) {
        auto engagement =
            Engagement::fromRow(row(std::string("SELECT 'e' AS id, 'Projekt' AS title, ") + c.status + " AS status, "
                                    + c.rate + " AS defaultHourlyRate, 0 AS createdAt, 0 AS updatedAt"));
        ASSERT_TRUE(engagement) << c.status;
        EXPECT_EQ(engagement->status, c.expectedStatus) << c.status;
        EXPECT_EQ(engagement->defaultHourlyRate, c.expectedRate) << c.rate;
    }
    EXPECT_FALSE(
        Engagement::fromRow(row("SELECT 'e' AS id, 't' AS title, NULL AS status, 0 AS createdAt, 0 AS updatedAt")));
    EXPECT_EQ(statusFromText("archived"), Engagement::Status::archived);
    EXPECT_EQ(statusFromText("Archived"), std::nullopt);
}
