// German money and hour texts of every screen. Qt-free.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ledra::app {

// "1.234,56 €" (no-break space before the sign), "-12,50 €"; exact for every value.
// A currency code that is not three ASCII letters gives "–" (U+2013).
std::string formatMoney(int64_t cents, std::string_view currency);

// minutes / 60 with at most one fraction digit, rounded half to even, grouped,
// followed by " h": 90 -> "1,5 h", 60 -> "1 h", 15 -> "0,2 h", 150000 -> "2.500 h".
std::string formatHours(int64_t minutes);

} // namespace ledra::app
