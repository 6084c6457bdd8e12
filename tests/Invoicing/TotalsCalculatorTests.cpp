/*
 * Tests TotalsCalculator. It prices LineInput rows as LineItems, groups their nets into one
 * VATBucket per tax treatment in order of first use, and computes VAT on each bucket sum. It then
 * adds up net, tax and gross. The public helpers expose each step: minutes become hundredths of an
 * hour, net is hundredths times unit price over 100, and tax is base times the rate over 10000.
 * Every division rounds half away from zero. Overflow must throw ArithmeticOverflow instead of
 * wrapping, and a non-positive divisor throws invalid_argument.
 */
#include "Invoicing/TotalsCalculator.h"

#include "Platform/Checked.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace ledra {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Every fixture line is in hours and gets a description from its position; the title is optional.
LineInput line(int64_t position, int64_t minutes, int64_t price, TaxTreatment treatment,
               std::optional<std::string> title = std::nullopt) {
    return LineInput{
        .position = position,
        .title = std::move(title),
        .description = "Zeile " + std::to_string(position),
        .quantityMinutes = minutes,
        .unit = QuantityUnit::hours,
        .unitPriceCents = price,
        .taxTreatment = treatment,
    };
}

TEST(TotalsCalculator, WorkedExample) {
    const std::vector<LineInput> lines = {
        line(1, 90, 10000, TaxTreatment::standard19, "Beratung"),
        line(2, 45, 8000, TaxTreatment::reduced7),
        line(3, 20, 9999, TaxTreatment::standard19),
        line(4, 60, 5000, TaxTreatment::kleinunternehmer),
    };
    const CalculatedTotals result = TotalsCalculator::calculate(lines);

    const std::vector<LineItem> expectedItems = {
        LineItem{
            .position = 1,
            .title = "Beratung",
            .description = "Zeile 1",
            .quantityMinutes = 90,
            .unit = QuantityUnit::hours,
            .unitPriceCents = 10000,
            .taxTreatment = TaxTreatment::standard19,
            .netCents = 15000,
        },
        LineItem{
            .position = 2,
            .title = std::nullopt,
            .description = "Zeile 2",
            .quantityMinutes = 45,
            .unit = QuantityUnit::hours,
            .unitPriceCents = 8000,
            .taxTreatment = TaxTreatment::reduced7,
            .netCents = 6000,
        },
        LineItem{
            .position = 3,
            .title = std::nullopt,
            .description = "Zeile 3",
            .quantityMinutes = 20,
            .unit = QuantityUnit::hours,
            .unitPriceCents = 9999,
            .taxTreatment = TaxTreatment::standard19,
            .netCents = 3300,
        },
        LineItem{
            .position = 4,
            .title = std::nullopt,
            .description = "Zeile 4",
            .quantityMinutes = 60,
            .unit = QuantityUnit::hours,
            .unitPriceCents = 5000,
            .taxTreatment = TaxTreatment::kleinunternehmer,
            .netCents = 5000,
        },
    };
    const std::vector<VATBucket> expectedBuckets = {
        VATBucket{.taxTreatment = TaxTreatment::standard19, .baseCents = 18300, .taxCents = 3477},
        VATBucket{.taxTreatment = TaxTreatment::reduced7, .baseCents = 6000, .taxCents = 420},
        VATBucket{.taxTreatment = TaxTreatment::kleinunternehmer, .baseCents = 5000, .taxCents = 0},
    };
    // Each item keeps every input field and adds its net; the title appears only where one was
    // given.
    EXPECT_EQ(result.items, expectedItems);
    EXPECT_EQ(result.vatBreakdown, expectedBuckets);
    EXPECT_EQ(result.totals, (InvoiceTotals{.netCents = 29300, .taxCents = 3897, .grossCents = 33197}));
    EXPECT_EQ(result, (CalculatedTotals{
                          .items = expectedItems,
                          .vatBreakdown = expectedBuckets,
                          .totals = InvoiceTotals{.netCents = 29300, .taxCents = 3897, .grossCents = 33197},
                      }));
}

TEST(TotalsCalculator, BucketsAndTotals) {
    using TT = TaxTreatment;
    struct Case {
        const char* name;
        std::vector<LineInput> lines;
        std::vector<VATBucket> buckets;
        InvoiceTotals totals;
    };
    // Per-line VAT on 50 at 19% would round 9.5 to 10 three times, giving 30. The bucket sum of
    // 150 gives 28.5, which rounds to 29. A negative price yields a negative net and tax: -15000
    // at 19% is -2850. Buckets whose lines cancel out, or whose only line has zero minutes, still
    // appear with zero amounts.
    const Case cases[] = {
        {"no lines", {}, {}, InvoiceTotals{.netCents = 0, .taxCents = 0, .grossCents = 0}},
        {"buckets in order of first occurrence",
         {line(1, 60, 100, TT::reduced7), line(2, 60, 100, TT::standard19), line(3, 60, 100, TT::reduced7)},
         {VATBucket{.taxTreatment = TT::reduced7, .baseCents = 200, .taxCents = 14},
          VATBucket{.taxTreatment = TT::standard19, .baseCents = 100, .taxCents = 19}},
         InvoiceTotals{.netCents = 300, .taxCents = 33, .grossCents = 333}},
        {"zero rate",
         {line(1, 60, 1000, TT::zero)},
         {VATBucket{.taxTreatment = TT::zero, .baseCents = 1000, .taxCents = 0}},
         InvoiceTotals{.netCents = 1000, .taxCents = 0, .grossCents = 1000}},
        {"rate-0 treatments keep their own buckets",
         {line(1, 60, 100, TT::zero), line(2, 60, 100, TT::reverseCharge13b), line(3, 60, 100, TT::kleinunternehmer)},
         {VATBucket{.taxTreatment = TT::zero, .baseCents = 100, .taxCents = 0},
          VATBucket{.taxTreatment = TT::reverseCharge13b, .baseCents = 100, .taxCents = 0},
          VATBucket{.taxTreatment = TT::kleinunternehmer, .baseCents = 100, .taxCents = 0}},
         InvoiceTotals{.netCents = 300, .taxCents = 0, .grossCents = 300}},
        {"VAT on the bucket sum, not per line",
         {line(1, 60, 50, TT::standard19), line(2, 60, 50, TT::standard19), line(3, 60, 50, TT::standard19)},
         {VATBucket{.taxTreatment = TT::standard19, .baseCents = 150, .taxCents = 29}},
         InvoiceTotals{.netCents = 150, .taxCents = 29, .grossCents = 179}},
        {"cancellation line",
         {line(1, 90, -10000, TT::standard19)},
         {VATBucket{.taxTreatment = TT::standard19, .baseCents = -15000, .taxCents = -2850}},
         InvoiceTotals{.netCents = -15000, .taxCents = -2850, .grossCents = -17850}},
        {"lines adding up to zero keep their bucket",
         {line(1, 60, 100, TT::standard19), line(2, 60, -100, TT::standard19), line(3, 0, 500, TT::reduced7)},
         {VATBucket{.taxTreatment = TT::standard19, .baseCents = 0, .taxCents = 0},
          VATBucket{.taxTreatment = TT::reduced7, .baseCents = 0, .taxCents = 0}},
         InvoiceTotals{.netCents = 0, .taxCents = 0, .grossCents = 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = TotalsCalculator::calculate(c.lines);
        EXPECT_EQ(result.vatBreakdown, c.buckets);
        EXPECT_EQ(result.totals, c.totals);
        // Every input line becomes an item, even when its net is zero.
        ASSERT_EQ(result.items.size(), c.lines.size());
    }
}

// Positions are copied, not renumbered, deduplicated or sorted. A zero quantity or zero price
// gives a zero net without dropping the line.
TEST(TotalsCalculator, ItemsKeepInputOrderAndPositions) {
    const std::vector<LineInput> lines = {line(3, 60, 100, TaxTreatment::standard19),
                                          line(1, 0, 100, TaxTreatment::standard19),
                                          line(3, 60, 0, TaxTreatment::standard19)};
    const auto result = TotalsCalculator::calculate(lines);
    ASSERT_EQ(result.items.size(), 3u);
    EXPECT_EQ(result.items[0].position, 3);
    EXPECT_EQ(result.items[1].position, 1);
    EXPECT_EQ(result.items[1].netCents, 0);
    EXPECT_EQ(result.items[2].position, 3);
    EXPECT_EQ(result.items[2].netCents, 0);
}

TEST(TotalsCalculator, RoundingHelpers) {
    struct Div {
        int64_t n, d, expected;
    };
    // Halves round away from zero, so -5/2 gives -3, mirroring 5/2 giving 3. kMax/2 must return
    // kMax/2+1 without an overflow error, so rounding cannot be done by adding d/2 to n in int64.
    for (const auto& c : std::initializer_list<Div>{{150, 100, 2},
                                                    {-150, 100, -2},
                                                    {149, 100, 1},
                                                    {-149, 100, -1},
                                                    {5, 2, 3},
                                                    {-5, 2, -3},
                                                    {1, 3, 0},
                                                    {2, 3, 1},
                                                    {-2, 3, -1},
                                                    {0, 7, 0},
                                                    {kMax, 1, kMax},
                                                    {kMin, 1, kMin},
                                                    {kMax, 2, kMax / 2 + 1},
                                                    {kMin, 2, kMin / 2}}) {
        EXPECT_EQ(TotalsCalculator::roundHalfUpDiv(c.n, c.d), c.expected) << c.n << "/" << c.d;
    }
    struct Pair {
        int64_t in, expected;
    };
    // 20 minutes is 33.33 hundredths, giving 33. 1 minute is 1.67, giving 2. 31 minutes is 51.67,
    // giving 52. Negative minutes round symmetrically.
    for (const auto& c :
         std::initializer_list<Pair>{{90, 150}, {20, 33}, {1, 2}, {-1, -2}, {30, 50}, {29, 48}, {31, 52}, {0, 0}}) {
        EXPECT_EQ(TotalsCalculator::quantityHundredthHours(c.in), c.expected) << c.in;
    }
    // The rounded 33 hundredths are used, not the exact third of an hour: 33 × 9999 / 100 rounds
    // to 3300, not 3333.
    EXPECT_EQ(TotalsCalculator::lineNetCents(20, 9999), 3300);
    EXPECT_EQ(TotalsCalculator::lineNetCents(1, 3000), 60);
    EXPECT_EQ(TotalsCalculator::lineNetCents(90, -800), -1200);
    // 50 × 1900 / 10000 is 9.5, which rounds to 10; the negative case rounds to -10.
    EXPECT_EQ(TotalsCalculator::taxCents(50, 1900), 10);
    EXPECT_EQ(TotalsCalculator::taxCents(-50, 1900), -10);
    // A zero rate gives zero even for kMax and kMin, so multiplying by 0 must not trip the
    // overflow check.
    for (int64_t base : {int64_t{0}, int64_t{12345}, int64_t{-999}, kMax, kMin}) {
        EXPECT_EQ(TotalsCalculator::taxCents(base, 0), 0) << base;
    }
}

// Each helper overflows in its intermediate product, before dividing. kMax/50 minutes times 100 is
// about 2 × kMax. 10000 hundredths times kMax/50 also exceeds the range, and kMax/1000 × 1900 is
// about 1.9 × kMax.
TEST(TotalsCalculator, OverflowIsAnErrorNotAWrap) {
    // The divisor must be strictly positive; both zero and negative values are rejected.
    EXPECT_THROW(TotalsCalculator::roundHalfUpDiv(1, 0), std::invalid_argument);
    EXPECT_THROW(TotalsCalculator::roundHalfUpDiv(1, -3), std::invalid_argument);
    EXPECT_THROW(TotalsCalculator::quantityHundredthHours(kMax / 50), ArithmeticOverflow);
    EXPECT_THROW(TotalsCalculator::lineNetCents(6000, kMax / 50), ArithmeticOverflow);
    EXPECT_THROW(TotalsCalculator::taxCents(kMax / 1000, 1900), ArithmeticOverflow);

    // Each line fits, their bucket sum does not.
    const int64_t bigPrice = kMax / 150; // 60 minutes -> 100 hundredths -> net = price
    EXPECT_EQ(TotalsCalculator::lineNetCents(60, bigPrice), bigPrice);
    // 200 lines of kMax/150 fill one zero-rate bucket with about 1.33 × kMax, so the bucket sum
    // must be checked even though no tax is due.
    const std::vector<LineInput> sumOverflow(200, line(1, 60, bigPrice, TaxTreatment::zero));
    EXPECT_THROW(TotalsCalculator::calculate(sumOverflow), ArithmeticOverflow);

    // Every bucket fits, the net total does not.
    const int64_t price = kMax / 100; // 60 minutes -> net = price
    // Each treatment gets 40 lines of kMax/100, so each bucket holds about 0.4 × kMax and fits.
    // All three together make about 1.2 × kMax, which overflows only in the net total.
    std::vector<LineInput> totalOverflow;
    for (TaxTreatment treatment :
         {TaxTreatment::zero, TaxTreatment::reverseCharge13b, TaxTreatment::kleinunternehmer}) {
        for (int i = 0; i < 40; ++i) {
            totalOverflow.push_back(line(i, 60, price, treatment));
        }
    }
    EXPECT_THROW(TotalsCalculator::calculate(totalOverflow), ArithmeticOverflow);
    // The first 80 lines are the zero and reverseCharge13b buckets, about 0.8 × kMax in all, so
    // the calculation succeeds.
    totalOverflow.erase(totalOverflow.begin() + 80, totalOverflow.end()); // two buckets of 0.4 of the range fit
    EXPECT_NO_THROW(TotalsCalculator::calculate(totalOverflow));
}

} // namespace
} // namespace ledra
