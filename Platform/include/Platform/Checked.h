#pragma once

#include <cstdint>
#include <stdexcept>

namespace ledra {

// Raised when a 64-bit integer operation cannot give an exact result.
// what() names the operation and its operands.
class ArithmeticOverflow : public std::overflow_error {
public:
    using std::overflow_error::overflow_error;
};

int64_t checkedAdd(int64_t a, int64_t b);
int64_t checkedSub(int64_t a, int64_t b);
int64_t checkedMul(int64_t a, int64_t b);
int64_t checkedNegate(int64_t a);

// numerator / denominator rounded half away from zero; exact for every int64 input.
// A zero denominator and INT64_MIN / -1 raise ArithmeticOverflow.
int64_t roundedDivide(int64_t numerator, int64_t denominator);

} // namespace ledra
