// German money and hour texts of every screen. Qt-free.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ledra::app {

// "1.234,56 €" (no-break space before the sign), "-12,50 €"; exact for every value.
// A currency code that is not three ASCII letters gives "–" (U+2013).
std::string formatMoney(int64_t cents, std::string_view currency);

// Amounts summed per currency: a figure over invoices in several currencies never adds
// dollars to euros. Every screen figure that adds amounts sums through this.
class CurrencySums {
public:
    // Adds the cents to the currency's sum; a sum beyond the 64-bit range saturates
    // (stored amounts are not trusted).
    void add(std::string_view currency, int64_t cents);
    // (currency code, cents): "EUR" first, then the other codes in text order.
    const std::vector<std::pair<std::string, int64_t>>& sums() const { return sums_; }
    bool empty() const { return sums_.empty(); }
    // The sum of one currency, 0 when it has none.
    int64_t cents(std::string_view currency) const;
    // Each currency's sum through formatMoney, joined by " + ":
    // "2.973,01 € + 675,00 $"; without any amount "0,00 €".
    std::string text() const;

    friend bool operator==(const CurrencySums&, const CurrencySums&) = default;

private:
    std::vector<std::pair<std::string, int64_t>> sums_;
};

// minutes / 60 with at most one fraction digit, rounded half to even, grouped,
// followed by " h": 90 -> "1,5 h", 60 -> "1 h", 15 -> "0,2 h", 150000 -> "2.500 h".
std::string formatHours(int64_t minutes);

} // namespace ledra::app
