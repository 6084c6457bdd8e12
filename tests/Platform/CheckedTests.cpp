/*
 * Tests the 64-bit checked arithmetic helpers. Add, subtract, multiply and negate return the exact
 * result or throw ArithmeticOverflow, and roundedDivide rounds halves away from zero. The case
 * tables sit at the edges of int64_t: maxValue is 2^63−1 and minValue is −2^63, so minValue has no
 * positive counterpart and is the usual overflow trigger. The last test checks that each error
 * message names the failed operation.
 */
#include "Platform/Checked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

using namespace ledra;

namespace {

constexpr int64_t maxValue = std::numeric_limits<int64_t>::max();
constexpr int64_t minValue = std::numeric_limits<int64_t>::min();

} // namespace

TEST(CheckedArithmetic, ResultsAndOverflows) {
    struct Case {
        const char* operation;
        // std::function lets the three binary helpers share one table.
        std::function<int64_t(int64_t, int64_t)> apply;
        int64_t a;
        int64_t b;
        std::optional<int64_t> expected; // nullopt: overflow
    };
    // 3037000499 squared is 9223372030926249001, just below maxValue, while 3037000500 squared is
    // 9223372037000250000, which overflows.
    const Case cases[] = {
        {"add", checkedAdd, 2, 3, 5},
        {"add", checkedAdd, maxValue, 0, maxValue},
        {"add", checkedAdd, maxValue, 1, std::nullopt},
        {"add", checkedAdd, minValue, -1, std::nullopt},
        {"add", checkedAdd, minValue, maxValue, -1},
        {"sub", checkedSub, 0, maxValue, -maxValue},
        {"sub", checkedSub, 0, minValue, std::nullopt},
        {"sub", checkedSub, minValue, 1, std::nullopt},
        {"sub", checkedSub, -1, minValue, maxValue},
        {"mul", checkedMul, 3037000499, 3037000499, 9223372030926249001},
        {"mul", checkedMul, 3037000500, 3037000500, std::nullopt},
        {"mul", checkedMul, minValue, -1, std::nullopt},
        {"mul", checkedMul, minValue, 1, minValue},
        {"mul", checkedMul, -4, 5, -20},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(c.apply(c.a, c.b), *c.expected) << c.operation << "(" << c.a << ", " << c.b << ")";
        } else {
            EXPECT_THROW(c.apply(c.a, c.b), ArithmeticOverflow) << c.operation << "(" << c.a << ", " << c.b << ")";
        }
    }
    // -maxValue is minValue+1, so its negation fits, but minValue's would be 2^63.
    EXPECT_EQ(checkedNegate(-maxValue), maxValue);
    EXPECT_THROW(checkedNegate(minValue), ArithmeticOverflow);
}

TEST(CheckedArithmetic, RoundedDivideRoundsHalfAwayFromZero) {
    struct Case {
        int64_t numerator;
        int64_t denominator;
        int64_t expected;
    };
    // Halves round away from zero for each sign combination, e.g. -5/2 = -2.5 becomes -3 and 5/2 =
    // 2.5 becomes 3.
    const Case cases[] = {
        {1, 2, 1},
        {-1, 2, -1},
        {1, -2, -1},
        {-1, -2, 1}, // exactly ±0.5
        {3, 2, 2},
        {-3, 2, -2},
        {5, 2, 3},
        {-5, 2, -3}, // ±1.5, ±2.5 (not to even)
        {149, 100, 1},
        {150, 100, 2},
        {-149, 100, -1},
        {-150, 100, -2},
        {2, 3, 1},
        {1, 3, 0},
        {-2, 3, -1},
        {0, 7, 0},
        {7, 1, 7},
        {7, -1, -7},
        {maxValue, 2, 4611686018427387904}, // 2^62 - 0.5 -> 2^62
        {minValue, 2, -4611686018427387904},
        {minValue, minValue, 1},
        {maxValue, minValue, -1},            // -0.99999... -> -1
        {-4611686018427387904, minValue, 1}, // exactly 0.5
        {-4611686018427387903, minValue, 0}, // just below 0.5
        {maxValue, maxValue, 1},
        {minValue + 1, -1, maxValue},
        {minValue, 3, -3074457345618258603}, // -3074457345618258602.67
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roundedDivide(c.numerator, c.denominator), c.expected) << c.numerator << " / " << c.denominator;
    }
}

TEST(CheckedArithmetic, RoundedDivideErrorsNameTheOperation) {
    // Division by zero and minValue / -1, whose true result 2^63 does not fit, must all throw
    // ArithmeticOverflow mentioning roundedDivide.
    const std::pair<int64_t, int64_t> failing[] = {{1, 0}, {0, 0}, {minValue, 0}, {minValue, -1}};
    for (auto [numerator, denominator] : failing) {
        try {
            roundedDivide(numerator, denominator);
            // Reached only if nothing was thrown; an exception of another type escapes the catch
            // and fails the test.
            ADD_FAILURE() << numerator << " / " << denominator << " did not fail";
        } catch (const ArithmeticOverflow& error) {
            EXPECT_NE(std::string(error.what()).find("roundedDivide"), std::string::npos) << error.what();
        }
    }
    try {
        // maxValue × 2 overflows, and the message is searched for the word "multiply".
        checkedMul(maxValue, 2);
        ADD_FAILURE() << "no overflow";
    } catch (const ArithmeticOverflow& error) {
        EXPECT_NE(std::string(error.what()).find("multiply"), std::string::npos) << error.what();
    }
}
