/*
 * Tests the text helpers behind the invoice views and the tool table they are offered through.
 * They cover quantities by unit, line amounts as the document prints them, organisation tails,
 * German state labels, and the three tool entries with their input schemas.
 */
#include "LedraMCPCore/InvoiceQueries.h"
#include "LedraMCPCore/LedraTools.h"

#include <gtest/gtest.h>

namespace ledra {
namespace {

TEST(InvoiceFormattingTest, QuantityByUnit) {
    struct Case {
        std::optional<int64_t> minutes;
        std::optional<std::string> unit;
        const char* expected;
    };
    // For "hours", the minutes are divided by 60 and shown with two decimals and a comma. For
    // "days" they are divided by 480, so 960 gives 2,00. Any other unit, a missing one or a
    // differently cased one shows plain minutes, and a missing quantity shows a dash.
    const Case cases[] = {
        {std::nullopt, "hours", "–"}, {90, "hours", "1,50 Std."},   {45, "hours", "0,75 Std."},
        {1, "hours", "0,02 Std."},    {-45, "hours", "-0,75 Std."}, {-300, "hours", "-5,00 Std."},
        {0, "hours", "0,00 Std."},    {960, "days", "2,00 Tage"},   {240, "days", "0,50 Tage"},
        {60, "piece", "60 Min."},     {-60, "piece", "-60 Min."},   {60, std::nullopt, "60 Min."},
        {90, "Hours", "90 Min."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InvoiceQueries::formatQuantity(c.minutes, c.unit), c.expected)
            << c.minutes.value_or(-1) << " " << c.unit.value_or("(none)");
    }
}

// A line stored with the amount of its exact minutes (as rows written before amounts
// came from the printed quantity keep it) reads with the amount its document prints;
// a line of a unit the document does not print keeps its stored amount.
TEST(InvoiceFormattingTest, LineAmountIsTheOneTheDocumentPrints) {
    InvoiceRecord invoice;
    invoice.id = "i1";
    invoice.number = "RE-2026-001";
    invoice.state = "final";
    invoice.currencyCode = "EUR";
    invoice.netCents = 44935;
    // 284 minutes print as 4,73 hours, and 4,73 × 9500 gives 44935 cents, the amount the detail
    // must show. The stored 44967 comes from the exact 4.733… hours. The day line, 2,00 × 51728 =
    // 103456, appears with a thousands point.
    InvoiceLineRecord printed;
    printed.position = 1;
    printed.description = "Neujahrsschicht";
    printed.quantityMinutes = 284;
    printed.unit = "hours";
    printed.unitPriceCents = 9500;
    printed.netCents = 44967;
    InvoiceLineRecord days = printed;
    days.position = 2;
    days.description = "Tage";
    days.quantityMinutes = 960;
    days.unit = "days";
    days.unitPriceCents = 51728;
    days.netCents = 103456;
    const std::string text = InvoiceQueries::formatDetail(invoice, {printed, days}, Calendar::berlin());
    EXPECT_NE(text.find("449,35"), std::string::npos) << text;
    EXPECT_EQ(text.find("449,67"), std::string::npos) << text;
    EXPECT_NE(text.find("1.034,56"), std::string::npos) << text;
}

TEST(InvoiceFormattingTest, OrganisationTailAndStateLabel) {
    // The tail is the text after the last colon, or the whole text when there is none; a trailing
    // colon leaves it empty.
    EXPECT_EQ(InvoiceQueries::orgTail("sarvo:core/org/42"), "core/org/42");
    EXPECT_EQ(InvoiceQueries::orgTail("a:b:c"), "c");
    EXPECT_EQ(InvoiceQueries::orgTail("plain"), "plain");
    EXPECT_EQ(InvoiceQueries::orgTail("sarvo:"), "");

    // Only the four lower-case stored states are translated; other spellings, case variants and
    // the empty string come back unchanged.
    const std::pair<const char*, const char*> labels[] = {
        {"draft", "Entwurf"},      {"final", "Finalisiert"},   {"sent", "Versendet"}, {"paid", "Bezahlt"},
        {"canceled", "Storniert"}, {"cancelled", "cancelled"}, {"Draft", "Draft"},    {"", ""},
    };
    for (const auto& [stored, shown] : labels) {
        EXPECT_EQ(InvoiceQueries::stateLabel(stored), shown) << stored;
    }
}

TEST(LedraToolTableTest, ThreeToolsInOrderWithTheirSchemas) {
    // Tools are read by index, so their order is part of what the table promises; each entry holds
    // exactly name, description and inputSchema.
    auto tools = ledraToolTable();
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0]["name"], "list_invoices");
    EXPECT_EQ(tools[1]["name"], "get_invoice");
    EXPECT_EQ(tools[2]["name"], "search_invoices");
    EXPECT_FALSE(tools[0]["inputSchema"].contains("required"));
    EXPECT_EQ(tools[0]["inputSchema"]["properties"]["year"]["type"], "integer");
    EXPECT_EQ(
        tools[0]["inputSchema"]["properties"]["year"]["description"],
        "Jahresfilter (z. B. 2025). Filtert über die Rechnungsnummer (RE-<year>-\u2026). Ohne Angabe alle Jahre.");
    EXPECT_EQ(tools[1]["inputSchema"]["required"], nlohmann::ordered_json::array({"id_or_number"}));
    EXPECT_EQ(tools[2]["inputSchema"]["required"], nlohmann::ordered_json::array({"query"}));
    for (const auto& tool : tools) {
        EXPECT_EQ(tool.size(), 3u) << "name, description and inputSchema only";
    }
}

} // namespace
} // namespace ledra
