/*
 * Formats money and hour amounts as German-style text and keeps running totals per currency.
 * CurrencySums holds its totals in a vector kept sorted with EUR first, then by currency code, and
 * its text joins the formatted totals with " + ".
 */
#include "LedraModel/Formatters.h"

#include "Platform/Checked.h"
#include "Platform/Format.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace ledra::app {

// Any currency or amount that the German formatter rejects with invalid_argument is shown as an en
// dash instead of failing the caller.
std::string formatMoney(int64_t cents, std::string_view currency) {
    try {
        return formatCurrencyDE(cents, currency);
    } catch (const std::invalid_argument&) {
        return "\u2013";
    }
}

// The insertion point is the first entry not ordered before the currency, which keeps EUR first
// and the rest sorted. Adding CHF to EUR, USD stops at USD and inserts CHF between them; a code
// already present is summed in place.
void CurrencySums::add(std::string_view currency, int64_t cents) {
    auto before = [](std::string_view a, std::string_view b) {
        if (a == b) return false;
        if (a == "EUR") return true;
        if (b == "EUR") return false;
        return a < b;
    };
    auto it = std::find_if(sums_.begin(), sums_.end(), [&](const auto& sum) { return !before(sum.first, currency); });
    if (it == sums_.end() || it->first != currency) it = sums_.insert(it, {std::string(currency), 0});
    try {
        it->second = checkedAdd(it->second, cents);
    } catch (const ArithmeticOverflow&) {
        // On overflow the total saturates at the int64 limit in the direction of the addend.
        it->second = cents > 0 ? INT64_MAX : INT64_MIN;
    }
}

int64_t CurrencySums::cents(std::string_view currency) const {
    for (const auto& [code, cents] : sums_)
        if (code == currency) return cents;
    return 0;
}

std::string CurrencySums::text() const {
    // No sums at all still show a zero euro amount.
    if (sums_.empty()) return formatMoney(0, "EUR");
    std::string joined;
    for (const auto& [code, cents] : sums_) {
        if (!joined.empty()) joined += " + ";
        joined += formatMoney(cents, code);
    }
    return joined;
}

std::string formatHours(int64_t minutes) {
    // Tenths of an hour = minutes / 6, rounded half to even, computed on the
    // magnitude in unsigned arithmetic so INT64_MIN is fine.
    const bool negative = minutes < 0;
    const uint64_t magnitude = negative ? uint64_t(0) - static_cast<uint64_t>(minutes) : static_cast<uint64_t>(minutes);
    uint64_t tenths = magnitude / 6;
    const uint64_t remainder = magnitude % 6;
    // A remainder of 3 is exactly half a tenth. 27 minutes gives 4 remainder 3 and stays at 4
    // tenths; 33 minutes gives 5 remainder 3 and rounds to 6.
    if (remainder > 3 || (remainder == 3 && tenths % 2 == 1)) {
        ++tenths;
    }
    // tenths <= (2^63) / 6 + 1, so it fits a signed value.
    const auto signedTenths = static_cast<int64_t>(tenths);
    // Whole hours print without decimals (120 minutes is 20 tenths, giving 2); otherwise the
    // tenths are passed with one decimal place.
    std::string number = tenths % 10 == 0 ? formatDecimalDE(signedTenths / 10, 0) : formatDecimalDE(signedTenths, 1);
    // The sign is added only to a nonzero result, so -1 minute, which rounds to 0 tenths, prints
    // without a minus.
    if (negative && tenths != 0) {
        number.insert(0, "-");
    }
    return number + " h";
}

} // namespace ledra::app
