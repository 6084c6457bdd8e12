// Decoding the time tracker's time-entry properties into snapshots.
#include "LedraSarvo/LedraSarvoContext.h"
#include "Platform/Log.h"

#include <gtest/gtest.h>

#include <mutex>

namespace ledra {
namespace {

std::optional<TimeEntrySnapshot> decode(const std::string& props) {
    // Every case decodes under the same URN, so results and log lines can be checked against it.
    return LedraSarvoContext::decodeTimeEntry({.urn = "sarvo:vamo/timeentry/t1", .propsJSON = props}, nullptr);
}

std::string with(const std::string& members) {
    // These four members are the ones the rejection cases show to be required; extra members are
    // appended after a comma.
    return R"({"startTime":"2025-03-04T09:15:00.250Z","billedMinutes":90,"effectiveRateCents":12000,)"
           R"("currencyCode":"EUR")"
           + (members.empty() ? "" : "," + members) + "}";
}

TEST(TimeEntryDecoding, RowsThatYieldNoSnapshot) {
    const char* skipped[] = {
        "{}",
        "[]",
        "null",
        "not json",
        "",
        R"({"startTime":"2025-03-04T09:15:00Z","billedMinutes":90,"effectiveRateCents":12000,"currencyCode":""})",
        R"({"startTime":"gestern","billedMinutes":90,"effectiveRateCents":12000,"currencyCode":"EUR"})",
        R"({"startTime":"2025-03-04T09:15:00Z","billedMinutes":"90","effectiveRateCents":12000,"currencyCode":"EUR"})",
        R"({"startTime":"2025-03-04T09:15:00Z","billedMinutes":90,"currencyCode":"EUR"})",
        R"({"startTime":1741079700,"billedMinutes":90,"effectiveRateCents":12000,"currencyCode":"EUR"})",
        // Values from another program that do not fit 64 bits.
        R"({"startTime":"2025-03-04T09:15:00Z","billedMinutes":1e30,"effectiveRateCents":1,"currencyCode":"EUR"})",
        R"({"startTime":"2025-03-04T09:15:00Z","billedMinutes":1,"effectiveRateCents":18446744073709551615,"currencyCode":"EUR"})",
        R"({"startTime":"2025-03-04T09:15:00Z","billedMinutes":-9.3e18,"effectiveRateCents":1,"currencyCode":"EUR"})",
        // A member that is an object or array is no number; a later duplicate wins.
        R"({"startTime":"2025-03-04T09:15:00Z","billedMinutes":{"v":90},"effectiveRateCents":1,"currencyCode":"EUR"})",
        R"({"startTime":"2025-03-04T09:15:00Z","billedMinutes":90,"effectiveRateCents":1,"currencyCode":"EUR",)"
        R"("billedMinutes":[90]})",
        // Members of nested objects do not count; text after the object is no JSON.
        R"({"startTime":"2025-03-04T09:15:00Z","effectiveRateCents":1,"currencyCode":"EUR","x":{"billedMinutes":90}})",
        R"({"startTime":"2025-03-04T09:15:00Z","billedMinutes":90,"effectiveRateCents":1,"currencyCode":"EUR"} {})",
        "\"text\"",
        "42",
    };
    // The rejected rows include non-object JSON, an empty currency code, an unparseable or numeric
    // startTime, a text billedMinutes, a missing rate, and numbers beyond 64 bits.
    for (const char* props : skipped)
        EXPECT_EQ(decode(props), std::nullopt) << props;
    // An optional member out of range also rejects the whole entry.
    EXPECT_EQ(decode(with(R"("durationMinutes":1e300)")), std::nullopt);
}

TEST(TimeEntryDecoding, FieldsAndTheirFallbacks) {
    auto entry = decode(with(""));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->urn, "sarvo:vamo/timeentry/t1");
    // Only whole seconds are compared; the .250 fraction of the input is not checked.
    EXPECT_EQ(formatISO8601(entry->startTime).substr(0, 19), "2025-03-04T09:15:00");
    EXPECT_EQ(entry->billedMinutes, 90);
    EXPECT_EQ(entry->description, "");
    EXPECT_TRUE(entry->billable);
    EXPECT_EQ(entry->engagementId, std::nullopt);
    EXPECT_EQ(entry->rawMinutes, std::nullopt);

    // Fractions are cut toward zero: 90.7 gives 90 and -2.5 gives -2. An empty engagementId or
    // roundingMode becomes nullopt, and the unknown "extra" member is ignored.
    entry = decode(R"({"startTime":"2025-03-04T09:15:00Z","billedMinutes":90.7,"effectiveRateCents":-2.5,)"
                   R"("currencyCode":"USD","description":"Workshop","billable":false,"engagementId":"",)"
                   R"("orgId":"acme","invoiceRef":"RE-1","durationMinutes":91,"roundingIncrementMinutes":15,)"
                   R"("roundingMode":"","extra":[1]})");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->billedMinutes, 90);
    EXPECT_EQ(entry->effectiveRateCents, -2);
    EXPECT_EQ(entry->currencyCode, "USD");
    EXPECT_EQ(entry->description, "Workshop");
    EXPECT_FALSE(entry->billable);
    EXPECT_EQ(entry->engagementId, std::nullopt);
    EXPECT_EQ(entry->orgId, "acme");
    EXPECT_EQ(entry->invoiceRef, "RE-1");
    // rawMinutes is read from durationMinutes.
    EXPECT_EQ(entry->rawMinutes, 91);
    EXPECT_EQ(entry->roundingIncrementMinutes, 15);
    EXPECT_EQ(entry->roundingMode, std::nullopt);

    // The last of repeated members counts; nested ones and other kinds fall back.
    entry = decode(with(R"("orgId":"first","orgId":"acme","description":["x"],"billable":null,)"
                        R"("meta":{"orgId":"inner","invoiceRef":"RE-9"},"engagementId":{"id":"e"})"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->orgId, "acme");
    EXPECT_EQ(entry->description, "");
    EXPECT_TRUE(entry->billable);
    EXPECT_EQ(entry->invoiceRef, std::nullopt);
    EXPECT_EQ(entry->engagementId, std::nullopt);

    // A number of seconds as text is a start time too.
    entry = decode(R"({"startTime":"1741079700","billedMinutes":1,"effectiveRateCents":1,"currencyCode":"EUR"})");
    ASSERT_TRUE(entry);
    EXPECT_EQ(formatISO8601(entry->startTime).substr(0, 19), "2025-03-04T09:15:00");
}

TEST(TimeEntryDecoding, OutOfRangeValuesAreLogged) {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The sink captures local variables by reference, so resetSink must run before they go out of
    // scope.
    Log::setSink([&](LogLevel, std::string_view, std::string_view, std::string_view message) {
        std::lock_guard lock(mutex);
        lines.emplace_back(message);
    });
    // 1e19 exceeds the 64-bit range, so the entry is rejected, and exactly one log line names both
    // the URN and the member.
    EXPECT_EQ(decode(with(R"("roundingIncrementMinutes":1e19)")), std::nullopt);
    Log::resetSink();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("sarvo:vamo/timeentry/t1"), std::string::npos);
    EXPECT_NE(lines[0].find("roundingIncrementMinutes"), std::string::npos);
}

} // namespace
} // namespace ledra
