/*
 * Money pairs an integer cent amount with a currency code. formattedDE first tries the platform's
 * German currency formatter. If that formatter throws or returns empty, it falls back to plain
 * decimal text. Either way, non-breaking and narrow no-break spaces become ordinary spaces. The
 * JSON form is an object with cents and currencyCode, read back through the same decode template
 * for both JSON flavours and for text.
 */
#include "Core/Money.h"

#include "CoreDetail.h"
#include "Platform/Checked.h"
#include "Platform/Format.h"

#include <cstdint>
#include <utility>

namespace ledra {

Money Money::euro(int64_t cents) { return Money{.cents = cents, .currencyCode = "EUR"}; }

Money Money::negated() const { return Money{.cents = checkedNegate(cents), .currencyCode = currencyCode}; }

namespace {

// "-1234.56 EUR": the plain decimal text used when the currency formatter fails.
std::string plainText(int64_t cents, const std::string& currencyCode) {
    // The magnitude is taken in unsigned arithmetic, so even the most negative int64 gives its
    // magnitude without signed overflow. For example, -123456 gives 1234 and "56", which makes
    // "-1234.56 EUR"; -5 gives "-0.05 EUR".
    uint64_t magnitude = cents < 0 ? uint64_t(0) - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    std::string fraction = zeroPadded(static_cast<int64_t>(magnitude % 100), 2);
    std::string text = cents < 0 ? "-" : "";
    text.append(std::to_string(magnitude / 100)).append(".").append(fraction).append(" ").append(currencyCode);
    return text;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement is never rescanned.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

std::string Money::formattedDE() const {
    std::string text;
    // A thrown exception and an empty result both end in the plain fallback below.
    try {
        text = formatCurrencyDE(cents, currencyCode);
    } catch (const std::exception&) {
        text.clear();
    }
    if (text.empty()) {
        text = plainText(cents, currencyCode);
    }
    // Replacing both space kinds leaves only ASCII spaces, whichever kind the formatter used.
    replaceAll(text, "\u00A0", " ");
    replaceAll(text, "\u202F", " ");
    return text;
}

bool operator==(const Money& a, const Money& b) {
    return a.cents == b.cents && core_detail::textEqual(a.currencyCode, b.currencyCode);
}

std::size_t hashValue(const Money& money) {
    std::size_t seed = 0;
    core_detail::hashInto(seed, money.cents);
    core_detail::hashInto(seed, money.currencyCode);
    return seed;
}

nlohmann::ordered_json toJson(const Money& money) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["cents"] = money.cents;
    json["currencyCode"] = money.currencyCode;
    return json;
}

namespace {

template <class J>
Money decode(const J& json) {
    requireObject(json, "Money");
    return Money{
        .cents = requireInt64(json, "cents"),
        .currencyCode = requireString(json, "currencyCode"),
    };
}

} // namespace

Money moneyFromJson(const nlohmann::json& json) { return decode(json); }
Money moneyFromJson(const nlohmann::ordered_json& json) { return decode(json); }
std::string encodeJson(const Money& money) { return core_detail::dumpCompact(toJson(money)); }
Money decodeMoney(std::string_view text) { return decode(core_detail::parseText(text)); }

} // namespace ledra
