/*
 * Signed 64-bit arithmetic that throws ArithmeticOverflow instead of wrapping or dividing by zero.
 * Add, subtract, multiply and negate detect overflow with the compiler's overflow builtins.
 * roundedDivide rounds its quotient half away from zero.
 */
#include "Platform/Checked.h"

#include <cstdint>
#include <string>

namespace ledra {

namespace {

// Builds the message from the operation and both operands, for example "integer overflow in
// add(9223372036854775807, 1)".
[[noreturn]] void overflow(const char* operation, int64_t a, int64_t b) {
    throw ArithmeticOverflow(std::string("integer overflow in ") + operation + "(" + std::to_string(a) + ", "
                             + std::to_string(b) + ")");
}

} // namespace

int64_t checkedAdd(int64_t a, int64_t b) {
    int64_t result;
    if (__builtin_add_overflow(a, b, &result)) {
        overflow("add", a, b);
    }
    return result;
}

int64_t checkedSub(int64_t a, int64_t b) {
    int64_t result;
    if (__builtin_sub_overflow(a, b, &result)) {
        overflow("subtract", a, b);
    }
    return result;
}

int64_t checkedMul(int64_t a, int64_t b) {
    int64_t result;
    if (__builtin_mul_overflow(a, b, &result)) {
        overflow("multiply", a, b);
    }
    return result;
}

// Only INT64_MIN fails here, because +2^63 has no int64_t form.
int64_t checkedNegate(int64_t a) {
    int64_t result;
    if (__builtin_sub_overflow(int64_t{0}, a, &result)) {
        throw ArithmeticOverflow("integer overflow in negate(" + std::to_string(a) + ")");
    }
    return result;
}

// Rounds half away from zero: 7/2 gives quotient 3 and remainder 1, and 2*1 >= 2 makes it 4. -7/2
// gives -3 and -1, and the differing signs make it -4. 5/3 gives 1 and 2, and 4 >= 3 makes it 2.
int64_t roundedDivide(int64_t numerator, int64_t denominator) {
    if (denominator == 0) {
        throw ArithmeticOverflow("division by zero in roundedDivide(" + std::to_string(numerator) + ", 0)");
    }
    // Handled before dividing because INT64_MIN / -1 and INT64_MIN % -1 overflow. Every other
    // numerator is simply negated.
    if (denominator == -1) {
        if (numerator == INT64_MIN) {
            overflow("roundedDivide", numerator, denominator);
        }
        return -numerator;
    }
    // Truncating division is exact here; only the remainder decides the rounding.
    int64_t quotient = numerator / denominator;
    int64_t remainder = numerator % denominator;
    // Takes the absolute value in unsigned arithmetic, so INT64_MIN yields 2^63 instead of
    // overflowing.
    auto magnitude = [](int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); };
    // |remainder| < |denominator| <= 2^63, so doubling fits into 64 unsigned bits.
    if (remainder != 0 && 2 * magnitude(remainder) >= magnitude(denominator)) {
        // |denominator| >= 2 here, so |quotient| <= 2^62 and the step cannot overflow.
        quotient += ((numerator < 0) != (denominator < 0)) ? -1 : 1;
    }
    return quotient;
}

} // namespace ledra
