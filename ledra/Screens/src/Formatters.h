#pragma once

#include <QString>

#include <cstdint>
#include <string_view>

namespace ledra::pending {

// Money in the de_DE currency style ("1.234,56 €" with a no-break space); "–" when the
// amount cannot be formatted.
QString formatMoney(int64_t cents, std::string_view currency);

// Hours with at most one fraction digit, half to even, de_DE grouping: 90 -> "1,5 h".
QString formatHours(int64_t minutes);

} // namespace ledra::pending
