/*
 * Checks the invoice-number codec in InvoiceNumber. format writes a year and a sequence as
 * "RE-<year>-<sequence>", padding the sequence to at least three characters. parse accepts only
 * that shape and returns a Parsed pair or nullopt. A round-trip test ties the two together. Each
 * table row streams its input into the failure message, so a broken row can be identified.
 */
#include "Invoicing/InvoiceNumber.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ledra {
namespace {

TEST(InvoiceNumber, FormatsYearAndZeroPaddedSequence) {
    struct Case {
        int64_t year;
        int64_t sequence;
        const char* expected;
    };
    // The width of three is a minimum, not a cap: 1000 keeps all four digits. The year is never
    // padded, so -1 stays "-1".
    const Case cases[] = {
        {2025, 1, "RE-2025-001"},
        {2025, 42, "RE-2025-042"},
        {2025, 999, "RE-2025-999"},
        {2025, 1000, "RE-2025-1000"},
        {2025, 0, "RE-2025-000"},
        // The sign counts towards the width, as printf does it.
        {2025, -5, "RE-2025--05"},
        {-1, 7, "RE--1-007"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InvoiceNumber::format(c.year, c.sequence), c.expected) << c.year << "/" << c.sequence;
    }
}

TEST(InvoiceNumber, ParsesAcceptedFormsAndRejectsEverythingElse) {
    using Parsed = InvoiceNumber::Parsed;
    struct Case {
        std::string text;
        std::optional<Parsed> expected;
    };
    // The year must be exactly four characters: four digits, or a plus and three digits. So "+202"
    // gives 202 while "+2025" and "+20" fail. The sequence takes any number of digits with an
    // optional plus and must fit int64: INT64_MAX parses, one more does not. The prefix is
    // case-sensitive, and surrounding whitespace or a trailing newline is rejected.
    const Case cases[] = {
        // valid and zero-padded
        {"RE-2025-001", Parsed{2025, 1}},
        {"RE-2025-042", Parsed{2025, 42}},
        {"RE-2025-1", Parsed{2025, 1}},
        {"RE-2025-0001", Parsed{2025, 1}},
        {"RE-2025-+7", Parsed{2025, 7}},
        {"RE-+202-001", Parsed{202, 1}},
        {"RE-0000-001", Parsed{0, 1}},
        // more than three digits
        {"RE-2025-1000", Parsed{2025, 1000}},
        {"RE-2025-123456789", Parsed{2025, 123456789}},
        {"RE-2025-9223372036854775807", Parsed{2025, INT64_MAX}},
        // malformed
        {"re-2025-001", std::nullopt},
        {"Re-2025-001", std::nullopt},
        {"RE-25-001", std::nullopt},
        {"RE-20251-001", std::nullopt},
        {"RE-+2025-001", std::nullopt},
        {"RE-+20-001", std::nullopt},
        {"RE-20a5-001", std::nullopt},
        {"RE-2025", std::nullopt},
        {"RE-2025-001-A", std::nullopt},
        {"RE--2025-001", std::nullopt},
        {"RE-2025-", std::nullopt},
        {"RE-2025-+", std::nullopt},
        {"RE-2025-00A", std::nullopt},
        {"RE-2025-1.5", std::nullopt},
        {"RE-2025- 1", std::nullopt},
        {"RE-NEU", std::nullopt},
        {" RE-2025-001", std::nullopt},
        {"RE-2025-001 ", std::nullopt},
        {"RE-2025-001\n", std::nullopt},
        {"RE-2025-9223372036854775808", std::nullopt},
        {"RE-2025-99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"RE\xE2\x80\x90"
         "2025-001",
         std::nullopt}, // U+2010 hyphen is not "-"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InvoiceNumber::parse(c.text), c.expected) << '"' << c.text << '"';
    }
}

// The values sit on both sides of the three-digit padding, so parse must accept padded output like
// "007" as well as the unpadded "12345". Only positive sequences are used.
TEST(InvoiceNumber, FormattedNumbersParseBack) {
    for (int64_t sequence : {1, 7, 99, 100, 1000, 12345}) {
        auto parsed = InvoiceNumber::parse(InvoiceNumber::format(2025, sequence));
        ASSERT_TRUE(parsed.has_value()) << sequence;
        EXPECT_EQ(*parsed, (InvoiceNumber::Parsed{2025, sequence}));
    }
}

} // namespace
} // namespace ledra
