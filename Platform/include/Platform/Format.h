#pragma once

#include "Platform/Calendar.h"
#include "Platform/Time.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ledra {

// All formats use the de_DE locale explicitly; the process locale never matters.

// Currency style: (-123456, "EUR") -> "-1.234,56\u00A0€". Exact for every int64 value.
// currencyCode: three ASCII letters (ISO 4217); an unknown code is shown as the code itself,
// anything else throws std::invalid_argument.
std::string formatCurrencyDE(int64_t cents, std::string_view currencyCode);

// Decimal with exactly fractionDigits digits after the comma and grouping:
// (150, 2) -> "1,50", (123450, 2) -> "1.234,50". fractionDigits must be 0...18
// (else std::invalid_argument).
std::string formatDecimalDE(int64_t scaledValue, int fractionDigits);

// "31.12.2025": the local date in the calendar's zone.
std::string formatDateDE(TimePoint time, const Calendar& calendar);

// The German name of a country by its ISO 3166-1 alpha-2 code, from ICU's country
// names: "FR" -> "Frankreich", "US" -> "Vereinigte Staaten". A code ICU does not know
// comes back as given; an empty code gives an empty text.
std::string countryNameDE(std::string_view countryCode);

// printf "%0*lld": zeroPadded(7, 3) -> "007", zeroPadded(-7, 3) -> "-07".
std::string zeroPadded(int64_t value, int minWidth);

} // namespace ledra
