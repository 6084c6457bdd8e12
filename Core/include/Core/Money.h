#pragma once

// An amount in cents together with its currency. See TaxTreatment.h for the
// conventions shared by all Core headers.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ledra {

struct Money {
    int64_t cents = 0;
    std::string currencyCode;

    // cents in "EUR".
    static Money euro(int64_t cents);

    // Same currency, cents negated. The most negative int64 has no negation:
    // raises ArithmeticOverflow.
    Money negated() const;

    // German currency text such as "-1.234,56 €" (de_DE currency style, exact
    // decimal). Never fails and never contains U+00A0 or U+202F: the space before
    // the currency symbol is a plain space.
    std::string formattedDE() const;

    friend bool operator==(const Money& a, const Money& b);
};

std::size_t hashValue(const Money& money);

// {"cents": integer, "currencyCode": string}; both required.
nlohmann::ordered_json toJson(const Money& money);
Money moneyFromJson(const nlohmann::json& json);
Money moneyFromJson(const nlohmann::ordered_json& json);
std::string encodeJson(const Money& money);
Money decodeMoney(std::string_view text);

} // namespace ledra

template <>
struct std::hash<ledra::Money> {
    std::size_t operator()(const ledra::Money& value) const { return ledra::hashValue(value); }
};
