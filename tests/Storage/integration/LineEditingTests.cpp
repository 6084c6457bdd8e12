/*
 * Drives InvoiceStore's line editing on a draft seeded with four lines, checking after each step
 * both the line rows and the invoice's stored net, gross and tax breakdown columns. The fixture
 * inserts lines with raw insert, so the invoice totals are recomputed only once a store edit runs,
 * and most tests therefore start with addUserLine. The tests cover renumbering, the switch of
 * edited automatic lines to user lines, tombstones, deletion down to the removal of the draft,
 * lenient reading of odd stored values, refusal on final invoices, and rollback when totals
 * overflow.
 */
#include "StoreFixture.h"

#include "Platform/Checked.h"
#include "Storage/InvoiceStore.h"

#include <limits>

#include <gtest/gtest.h>

namespace ledra {
namespace {

using namespace testing_support;

// Raw text of the three invoice total columns, with nullopt for NULL, so all totals can be
// compared in a single assertion.
struct Totals {
    std::optional<std::string> net, gross, breakdown;
    bool operator==(const Totals&) const = default;
};

// gtest calls this to print Totals in failure messages, writing NULL for absent columns.
void PrintTo(const Totals& t, std::ostream* os) {
    *os << t.net.value_or("NULL") << " / " << t.gross.value_or("NULL") << " / " << t.breakdown.value_or("NULL");
}

// A draft with two automatic and two user lines over three tax treatments:
//   a2 auto key "a" pos 1: 45 min at 80.00 reduced7          ->  60.00
//   a1 auto key "b" pos 2: 90 min at 100.00 standard19       -> 150.00
//   u2 user pos 3:        60 min at 50.00 kleinunternehmer  ->  50.00
//   u1 user pos 5:        20 min at 99.99 standard19        ->  33.00
class LineEditingTest : public StoreTest {
protected:
    // The lines bypass the store, so positions 2, 1, 5 and 3 stay as given and the invoice totals
    // stay unset until a store edit runs.
    void SetUp() override {
        store.save(draftRecord("inv", at("2025-03-01 09:00:00.000")));
        insert(lineRecord("a1", "inv", "auto", 2, 90, 10000, "standard19", "b"));
        insert(lineRecord("a2", "inv", "auto", 1, 45, 8000, "reduced7", "a"));
        insert(lineRecord("u1", "inv", "user", 5, 20, 9999, "standard19"));
        insert(lineRecord("u2", "inv", "user", 3, 60, 5000, "kleinunternehmer"));
    }

    Totals totals(const std::string& id = "inv") {
        return {column("SELECT net_cents FROM invoice WHERE id = ?1", {id}),
                column("SELECT gross_cents FROM invoice WHERE id = ?1", {id}),
                column("SELECT tax_breakdown_json FROM invoice WHERE id = ?1", {id})};
    }

    InvoiceLineRecord line(const std::string& id) {
        auto l = db.reader()->read([&](sql::Connection& c) { return InvoiceLineRecord::fetchOne(c, id); });
        // A missing line throws, so the test fails at once instead of reading an empty optional.
        if (!l) throw std::runtime_error("no line " + id);
        return *l;
    }

    std::optional<int64_t> position(const std::string& id) { return line(id).position; }

    InvoiceStore store{db};
};

TEST_F(LineEditingTest, EditingAWholeDraftKeepsPositionsAndTotalsInStep) {
    // Add: the new user line goes last; automatic lines by key, user lines by position.
    store.addUserLine("inv");
    const auto lines = store.fetchLines("inv");
    ASSERT_EQ(lines.size(), 5u);
    const InvoiceLineRecord added = lines.back();
    EXPECT_EQ(added.position, 5);
    EXPECT_EQ(added.origin, "user");
    EXPECT_EQ(added.description, "");
    EXPECT_EQ(added.title, std::nullopt);
    EXPECT_EQ(added.quantityMinutes, 60);
    EXPECT_EQ(added.unit, "hours");
    EXPECT_EQ(added.unitPriceCents, 0);
    EXPECT_EQ(added.taxTreatment, "standard19");
    EXPECT_EQ(added.netCents, 0);
    EXPECT_EQ(added.lineKey, std::nullopt);
    EXPECT_EQ(added.id.size(), 36u);
    EXPECT_EQ(position("a2"), 1);
    EXPECT_EQ(position("a1"), 2);
    EXPECT_EQ(position("u2"), 3);
    EXPECT_EQ(position("u1"), 4);
    // Net is 6000 + 15000 + 5000 + 3300 = 29300. The 3300 for 20 min at 99.99, like the 3960 for
    // 20 min at 120.00 further down, equals 0.33 h times the price rather than a third. standard19
    // holds 18300 with 3477 tax and reduced7 6000 with 420, so gross is 29300 + 420 + 3477 =
    // 33197.
    EXPECT_EQ(totals(), (Totals{"29300", "33197",
                                R"([{"baseCents":6000,"taxCents":420,"treatment":"reduced7"},)"
                                R"({"baseCents":18300,"taxCents":3477,"treatment":"standard19"},)"
                                R"({"baseCents":5000,"taxCents":0,"treatment":"kleinunternehmer"}])"}));

    // Edit: an automatic line becomes a user line at its old position.
    InvoiceLineRecord a1 = line("a1");
    a1.description = "Konzeption";
    a1.quantityMinutes = 60;
    // At 60 min a1 drops from 15000 to 10000, so net falls to 24300, standard19 to 13300 with 2527
    // tax, and gross to 27247.
    store.saveLine(a1);
    EXPECT_EQ(line("a1").origin, "user");
    EXPECT_EQ(line("a1").position, 2);
    EXPECT_EQ(line("a1").description, "Konzeption");
    EXPECT_EQ(totals(), (Totals{"24300", "27247",
                                R"([{"baseCents":6000,"taxCents":420,"treatment":"reduced7"},)"
                                R"({"baseCents":13300,"taxCents":2527,"treatment":"standard19"},)"
                                R"({"baseCents":5000,"taxCents":0,"treatment":"kleinunternehmer"}])"}));

    // Hide: the line keeps its row but loses its position; the others keep theirs.
    store.tombstoneLine("u2");
    EXPECT_EQ(line("u2").origin, "tombstone");
    EXPECT_EQ(line("u2").position, std::nullopt);
    EXPECT_EQ(position("u1"), 4);
    // With u2 hidden, its 5000 leaves the totals and the kleinunternehmer entry drops out of the
    // breakdown instead of staying at zero; u1 keeps position 4, leaving a gap at 3.
    EXPECT_EQ(totals(), (Totals{"19300", "22247",
                                R"([{"baseCents":6000,"taxCents":420,"treatment":"reduced7"},)"
                                R"({"baseCents":13300,"taxCents":2527,"treatment":"standard19"}])"}));

    // Delete.
    store.deleteUserLine("u1");
    // Removing u1's 3300 leaves standard19 at 10000 with 1900 tax: net 16000 and gross 16000 + 420
    // + 1900 = 18320.
    EXPECT_EQ(totals(), (Totals{"16000", "18320",
                                R"([{"baseCents":6000,"taxCents":420,"treatment":"reduced7"},)"
                                R"({"baseCents":10000,"taxCents":1900,"treatment":"standard19"}])"}));

    // Only the tombstone left: zero totals, the draft stays.
    store.deleteUserLine("a1");
    // deleteUserLine also removes a2, even though its origin is still auto.
    store.deleteUserLine("a2");
    store.deleteUserLine(added.id);
    // With no counted lines, net and gross are 0 and the breakdown becomes NULL rather than an
    // empty list.
    EXPECT_EQ(totals(), (Totals{"0", "0", std::nullopt}));
    EXPECT_TRUE(store.fetch("inv"));

    // The last line row goes: the draft goes with it.
    store.deleteUserLine("u2");
    // The tombstone still counted as a line row; once it is gone, the draft itself is removed.
    EXPECT_EQ(store.fetch("inv"), std::nullopt);
    EXPECT_EQ(column("SELECT count(*) FROM invoice_line"), "0");
}

TEST_F(LineEditingTest, SaveLineWritesNothingWithoutAContentChange) {
    store.addUserLine("inv"); // brings the totals up to date
    const Totals before = totals();

    InvoiceLineRecord a2 = line("a2");
    a2.position = 9;
    a2.netCents = 123;
    a2.lineKey = "zzz";
    // Position, netCents and lineKey are not content: saveLine leaves them as stored and keeps the
    // line automatic.
    store.saveLine(a2);
    EXPECT_EQ(line("a2").position, 1);
    EXPECT_EQ(line("a2").origin, "auto");
    EXPECT_EQ(line("a2").lineKey, "a");

    // Canonically equivalent text is no change: "é" composed vs. "e" + combining acute.
    exec("UPDATE invoice_line SET description = ?1 WHERE id = 'a2'", {"Caf\xC3\xA9"});
    a2 = line("a2");
    a2.description = "Cafe\xCC\x81";
    // Saving the decomposed spelling keeps the composed bytes and the auto origin, and the totals
    // still match those after addUserLine.
    store.saveLine(a2);
    EXPECT_EQ(line("a2").description, "Caf\xC3\xA9");
    EXPECT_EQ(line("a2").origin, "auto");
    EXPECT_EQ(totals(), before);

    InvoiceLineRecord ghost = a2;
    ghost.id = "ghost";
    ghost.description = "x";
    // Edits that name an unknown line id pass silently and change nothing.
    EXPECT_NO_THROW(store.saveLine(ghost));
    EXPECT_NO_THROW(store.tombstoneLine("ghost"));
    EXPECT_NO_THROW(store.deleteUserLine("ghost"));
    EXPECT_EQ(totals(), before);
}

TEST_F(LineEditingTest, RenumberingOrdersAutomaticByKeyAndUserByPosition) {
    insert(lineRecord("a0", "inv", "auto", 7, 60, 100, "standard19")); // no key: first
    // A user line without a position and a tombstone holding position 4 cover the remaining edge
    // cases of renumbering.
    insert(lineRecord("u0", "inv", "user", std::nullopt, 60, 100, "standard19"));
    insert(lineRecord("t0", "inv", "tombstone", 4, 60, 100, "standard19"));
    store.addUserLine("inv");

    std::vector<std::pair<std::string, std::optional<int64_t>>> order;
    for (const auto& l : store.fetchAllLines("inv"))
        order.emplace_back(l.id, l.position);
    ASSERT_EQ(order.size(), 8u);
    // After renumbering, the tombstone has no position and lists first; the other seven carry 1 to
    // 7 with no gaps.
    EXPECT_EQ(order[0], (std::pair<std::string, std::optional<int64_t>>{"t0", std::nullopt}));
    std::vector<std::string> numbered;
    for (size_t i = 1; i < order.size(); ++i) {
        EXPECT_EQ(order[i].second, static_cast<int64_t>(i));
        numbered.push_back(order[i].first);
    }
    // Unpositioned user lines come after the positioned ones, among themselves by id.
    std::string added;
    for (const auto& id : numbered)
        if (id.size() == 36) added = id;
    std::vector<std::string> expected{"a0", "a2", "a1", "u2", "u1"};
    // The added line's id is not known in advance, so its order relative to u0 is worked out at
    // run time.
    expected.push_back(std::min(added, std::string("u0")));
    expected.push_back(std::max(added, std::string("u0")));
    EXPECT_EQ(numbered, expected);
}

TEST_F(LineEditingTest, TotalsReadOddStoredValuesLeniently) {
    // Raw SQL stores values the totals must tolerate, and saving a2's new title triggers the
    // recompute that reads them: net 6000 + 15000 + 5000 + 0 = 26000, standard19 15000 + 5000 =
    // 20000 with 3800 tax, and gross 26000 + 420 + 3800 = 30220.
    exec("UPDATE invoice SET currency_code = 'CHF'");
    exec("UPDATE invoice_line SET unit = 'box', tax_treatment = 'bogus' WHERE id = 'u2'");
    exec("UPDATE invoice_line SET unit = NULL, unit_price_cents = NULL WHERE id = 'u1'");
    insert(lineRecord("nopos", "inv", "user", std::nullopt, 600, 100000, "standard19"));
    InvoiceLineRecord a2 = line("a2");
    a2.title = "Titel";
    store.saveLine(a2);
    // u2 as 60 min standard19 at 50.00; u1 priced 0; the unpositioned line counts nothing.
    EXPECT_EQ(totals(), (Totals{"26000", "30220",
                                R"([{"baseCents":6000,"taxCents":420,"treatment":"reduced7"},)"
                                R"({"baseCents":20000,"taxCents":3800,"treatment":"standard19"}])"}));
}

TEST_F(LineEditingTest, AnEditNeverMovesALineIntoAnotherInvoice) {
    store.save(draftRecord("other"));
    insert(lineRecord("o1", "other", "user", 1, 60, 1000, "standard19"));
    store.addUserLine("other");
    const Totals otherBefore = totals("other");

    InvoiceLineRecord u1 = line("u1");
    u1.invoiceID = "other";
    u1.unitPriceCents = 12000;
    // The invoiceID change is ignored while the price change is applied; the other invoice keeps
    // its two lines and its totals.
    store.saveLine(u1);

    EXPECT_EQ(line("u1").invoiceID, "inv");
    EXPECT_EQ(line("u1").unitPriceCents, 12000);
    EXPECT_EQ(store.fetchLines("other").size(), 2u);
    EXPECT_EQ(totals("other"), otherBefore);
    EXPECT_EQ(totals("inv").net, "29960"); // 6000 + 15000 + 5000 + 20 min at 120.00 (3960)
}

TEST_F(LineEditingTest, LinesOfAFinalisedInvoiceCannotChange) {
    store.addUserLine("inv");
    store.transition("inv", InvoiceState::final, at("2025-03-14 09:30:00.000"));
    const auto linesBefore = store.fetchAllLines("inv");
    const Totals totalsBefore = totals();

    InvoiceLineRecord a1 = line("a1");
    a1.description = "changed";
    // Each kind of line edit is tried against the final invoice.
    const std::function<void()> edits[] = {
        [&] { store.saveLine(a1); },
        [&] { store.addUserLine("inv"); },
        [&] { store.tombstoneLine("a1"); },
        [&] { store.deleteUserLine("a1"); },
    };
    for (const auto& edit : edits) {
        try {
            edit();
            // ADD_FAILURE rather than FAIL, so the loop goes on and every edit is tried.
            ADD_FAILURE() << "edit of a final invoice accepted";
        } catch (const sql::SqlError& e) {
            // Every edit is refused from the database side as an SqlError, and afterwards lines
            // and totals are unchanged.
            EXPECT_EQ(e.message(), "invoice is immutable");
        }
    }
    EXPECT_EQ(store.fetchAllLines("inv"), linesBefore);
    EXPECT_EQ(totals(), totalsBefore);
}

TEST_F(LineEditingTest, AnEditWhoseTotalsOverflowIsRolledBackWhole) {
    store.addUserLine("inv");
    const auto linesBefore = store.fetchAllLines("inv");
    const Totals totalsBefore = totals();

    InvoiceLineRecord u1 = line("u1");
    // Pricing 20 min at the largest int64 overflows the computation; the throw must also undo the
    // line update, so neither the lines nor the totals differ from before.
    u1.unitPriceCents = std::numeric_limits<int64_t>::max();
    EXPECT_THROW(store.saveLine(u1), ArithmeticOverflow);
    EXPECT_EQ(store.fetchAllLines("inv"), linesBefore);
    EXPECT_EQ(totals(), totalsBefore);
}

TEST_F(LineEditingTest, AddingALineToAMissingInvoiceFails) {
    try {
        store.addUserLine("ghost");
        FAIL();
    } catch (const sql::SqlError& e) {
        // A line for a missing invoice fails with the constraint result code and leaves no orphan
        // row behind.
        EXPECT_EQ(e.primaryCode(), sql::ResultCode::constraint);
    }
    EXPECT_EQ(column("SELECT count(*) FROM invoice_line WHERE invoice_id = 'ghost'"), "0");
}

} // namespace
} // namespace ledra
