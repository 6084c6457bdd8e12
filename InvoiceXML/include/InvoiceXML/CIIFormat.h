#pragma once

// Value text of the e-invoice XML: amounts, quantities and dates.

#include "Core/LineItem.h"
#include "Platform/Time.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ledra {

// Raised for the few values the formatters cannot write (the most negative
// int64 amount, minute counts whose hundredths leave the int64 range).
class CIIFormatError : public std::overflow_error {
public:
    using std::overflow_error::overflow_error;
};

// Hundredths as "-1234.56": sign only when negative, no grouping, always two
// fraction digits. Also writes VAT rates from basis points (1900 -> "19.00").
std::string formatAmount(int64_t cents);

// Whole pieces as a plain integer ("3"); everything else as hundredths of an
// hour rounded half away from zero ("1.50", "0.83").
std::string formatQuantity(int64_t minutes, QuantityUnit unit);

// Calendar day in Europe/Berlin as "yyyyMMdd" (CII date format 102): the day the
// invoice's PDF prints, whatever the process's own zone is.
std::string formatDate(TimePoint time);

} // namespace ledra
