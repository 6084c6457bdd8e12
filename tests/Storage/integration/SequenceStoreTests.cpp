#include "StoreFixture.h"

#include "Invoicing/InvoiceNumber.h"
#include "Platform/Calendar.h"
#include "Platform/Checked.h"
#include "Storage/SequenceStore.h"

#include <gtest/gtest.h>

#include <limits>

namespace ledra {
namespace {

using namespace testing_support;

class SequenceStoreTest : public StoreTest {
protected:
    std::optional<SequenceRecord> row(const std::string& name) {
        return db.reader()->read([&](sql::Connection& c) -> std::optional<SequenceRecord> {
            auto r = c.fetchOne("SELECT * FROM sequence WHERE name = ?1", {name});
            if (!r) return std::nullopt;
            return SequenceRecord{r->get<std::string>("name"), r->get<int64_t>("year"), r->get<int64_t>("next_value")};
        });
    }

    int64_t draw(const std::string& name, int64_t year) { return sequences.nextValue(name, year, *db.writer()); }

    // What the finaliser does: in one write transaction take the next number of the
    // invoice's year (Europe/Berlin) and freeze the draft under it.
    std::string finalise(const std::string& invoiceID, TimePoint now) {
        return db.writer()->write([&](sql::Connection& conn) {
            const int64_t year = Calendar::berlin().components(now).year;
            const std::string number = InvoiceNumber::format(year, sequences.nextValue("invoice", year, conn));
            conn.execute("UPDATE invoice SET number = ?1, state = 'final', finalized_at = ?2 WHERE id = ?3",
                         {number, formatStoredTime(now), invoiceID});
            return number;
        });
    }

    std::string newDraft() {
        const std::string id = "draft-" + std::to_string(++drafts);
        insert(draftRecord(id));
        return id;
    }

    SequenceStore sequences;
    int drafts = 0;
};

TEST_F(SequenceStoreTest, CountsPerYearAndRestartsInANewYear) {
    EXPECT_EQ(draw("invoice", 2025), 1);
    EXPECT_EQ(row("invoice"), (SequenceRecord{"invoice", 2025, 2}));
    EXPECT_EQ(draw("invoice", 2025), 2);
    EXPECT_EQ(draw("invoice", 2025), 3);
    EXPECT_EQ(draw("invoice", 2025), 4);
    EXPECT_EQ(row("invoice"), (SequenceRecord{"invoice", 2025, 5}));

    EXPECT_EQ(draw("invoice", 2026), 1);
    EXPECT_EQ(row("invoice"), (SequenceRecord{"invoice", 2026, 2}));
    // No invoice carries a 2025 number here, so 2025 starts over.
    EXPECT_EQ(draw("invoice", 2025), 1);
    EXPECT_EQ(row("invoice"), (SequenceRecord{"invoice", 2025, 2}));

    EXPECT_EQ(draw("storno", 2025), 1);
    EXPECT_EQ(draw("storno", 2025), 2);
    EXPECT_EQ(row("invoice"), (SequenceRecord{"invoice", 2025, 2}));
}

TEST_F(SequenceStoreTest, NumbersFollowTheBerlinYear) {
    const Calendar utc("UTC");
    EXPECT_EQ(finalise(newDraft(), utc.date(2025, 12, 31, 22, 59, 59)), "RE-2025-001"); // 23:59:59 in Berlin
    EXPECT_EQ(finalise(newDraft(), utc.date(2025, 12, 31, 22, 59, 59)), "RE-2025-002");
    EXPECT_EQ(finalise(newDraft(), utc.date(2025, 12, 31, 23, 30, 0)), "RE-2026-001"); // 00:30 on New Year
    EXPECT_EQ(finalise(newDraft(), utc.date(2026, 1, 2, 8, 0, 0)), "RE-2026-002");
}

TEST_F(SequenceStoreTest, ADrawInsideARolledBackTransactionLeavesNoGap) {
    EXPECT_EQ(finalise(newDraft(), at("2025-03-01 10:00:00.000")), "RE-2025-001");
    const auto before = row("invoice");

    EXPECT_THROW(db.writer()->write([&](sql::Connection& conn) {
        EXPECT_EQ(sequences.nextValue("invoice", 2025, conn), 2);
        throw std::runtime_error("finalisation failed afterwards");
    }),
                 std::runtime_error);
    EXPECT_EQ(row("invoice"), before);

    // Outside a transaction a draw could not be taken back: refused.
    EXPECT_THROW(db.writer()->writeWithoutTransaction(
                     [&](sql::Connection& conn) { sequences.nextValue("invoice", 2025, conn); }),
                 sql::SqlError);
    EXPECT_EQ(row("invoice"), before);

    // A refused invoice update rolls the draw back too (here: a final invoice).
    const std::string frozen = newDraft();
    finalise(frozen, at("2025-03-02 10:00:00.000")); // RE-2025-002
    EXPECT_THROW(finalise(frozen, at("2025-03-03 10:00:00.000")), sql::SqlError);
    EXPECT_EQ(finalise(newDraft(), at("2025-03-04 10:00:00.000")), "RE-2025-003");
}

TEST_F(SequenceStoreTest, AYearDrawnAgainGoesOnAfterItsHighestIssuedNumber) {
    for (int i = 0; i < 3; ++i)
        finalise(newDraft(), at("2025-12-30 10:00:00.000"));
    EXPECT_EQ(finalise(newDraft(), at("2026-01-05 10:00:00.000")), "RE-2026-001");
    // The clock is set back into 2025: finalising must not fail on RE-2025-001.
    EXPECT_EQ(finalise(newDraft(), at("2025-12-31 10:00:00.000")), "RE-2025-004");
    EXPECT_EQ(row("invoice"), (SequenceRecord{"invoice", 2025, 5}));
    // Forward again: 2026 goes on after RE-2026-001.
    EXPECT_EQ(finalise(newDraft(), at("2026-01-06 10:00:00.000")), "RE-2026-002");

    // Numbers of other forms or other years do not count; a counter behind the
    // issued numbers catches up.
    exec("UPDATE sequence SET next_value = 1");
    insert([] {
        InvoiceRecord r = draftRecord("foreign");
        r.number = "re-2026-950"; // matches LIKE, but is no invoice number
        return r;
    }());
    EXPECT_EQ(draw("invoice", 2026), 3);
}

TEST_F(SequenceStoreTest, ACounterAtTheLargestValueFailsWithoutWriting) {
    draw("invoice", 2025);
    exec("UPDATE sequence SET next_value = ?1", {std::numeric_limits<int64_t>::max()});
    EXPECT_THROW(draw("invoice", 2025), ArithmeticOverflow);
    EXPECT_EQ(row("invoice")->nextValue, std::numeric_limits<int64_t>::max());
}

} // namespace
} // namespace ledra
