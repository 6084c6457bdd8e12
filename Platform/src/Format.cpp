/*
 * Formats money, plain decimals, dates, zero-padded integers and country names for German display,
 * mostly through ICU. Integer amounts never pass through floating point: decimalText turns a
 * scaled integer into exact decimal text, and render hands that text to an ICU formatter and
 * returns UTF-8. Currency formatters are built once per code and kept in a mutex-guarded cache for
 * the process lifetime, while decimal formatters are built on every call. Dates are rearranged
 * from the calendar's day key when it has the plain four-digit-year shape, and rebuilt from
 * calendar components otherwise.
 */
#include "Platform/Format.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace ledra {

namespace {

namespace number = icu::number;

const icu::Locale& germanLocale() {
    // A function-local static is built once, on first use, even with concurrent callers.
    static const icu::Locale locale("de", "DE");
    return locale;
}

// The exact decimal text of scaledValue / 10^fractionDigits, e.g. (-123456, 2) -> "-1234.56".
std::string decimalText(int64_t scaledValue, int fractionDigits) {
    bool negative = scaledValue < 0;
    // Negating in unsigned arithmetic keeps the most negative int64 exact: its magnitude 2^63 fits
    // in uint64 where int64 negation would overflow.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaledValue) : static_cast<uint64_t>(scaledValue);
    std::string digits = std::to_string(magnitude);
    if (fractionDigits > 0) {
        // Too few digits get leading zeros so at least one digit stands before the point, e.g. (5,
        // 2): "5" becomes "005", then "0.05".
        if (digits.size() <= static_cast<size_t>(fractionDigits)) {
            digits.insert(0, static_cast<size_t>(fractionDigits) + 1 - digits.size(), '0');
        }
        digits.insert(digits.size() - static_cast<size_t>(fractionDigits), 1, '.');
    }
    return negative ? "-" + digits : digits;
}

std::string render(const number::LocalizedNumberFormatter& formatter, const std::string& decimal) {
    UErrorCode status = U_ZERO_ERROR;
    // formatDecimal reads the text as an exact decimal number, so the scaled value is not rounded
    // through a double.
    auto formatted =
        formatter.formatDecimal(icu::StringPiece(decimal.data(), static_cast<int32_t>(decimal.size())), status);
    icu::UnicodeString text = formatted.toString(status);
    // One status check covers both formatDecimal and toString, because ICU calls do nothing once
    // the status they are given already holds a failure.
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("number formatting failed: ") + u_errorName(status));
    }
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Formatters are immutable and thread-safe once built; build each currency's once.
std::shared_ptr<const number::LocalizedNumberFormatter> currencyFormatter(std::string_view currencyCode) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const number::LocalizedNumberFormatter>, std::less<>> cache;
    // The lock is held across lookup and creation, so two threads asking for a new code build only
    // one formatter.
    std::lock_guard lock(mutex);
    if (auto found = cache.find(currencyCode); found != cache.end()) {
        return found->second;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Reads exactly three bytes; formatCurrencyDE has already checked that the code is three ASCII
    // letters.
    icu::CurrencyUnit currency(icu::StringPiece(currencyCode.data(), 3), status);
    if (U_FAILURE(status)) {
        throw std::invalid_argument("not a currency code: \"" + std::string(currencyCode) + "\"");
    }
    auto formatter = std::make_shared<const number::LocalizedNumberFormatter>(
        number::NumberFormatter::withLocale(germanLocale()).unit(currency));
    cache.emplace(std::string(currencyCode), formatter);
    return formatter;
}

} // namespace

std::string formatCurrencyDE(int64_t cents, std::string_view currencyCode) {
    // Lower-case letters pass this check and are cached under their own spelling, separately from
    // the upper-case form.
    bool wellFormed = currencyCode.size() == 3;
    for (char c : currencyCode) {
        wellFormed = wellFormed && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    }
    if (!wellFormed) {
        throw std::invalid_argument("not a currency code: \"" + std::string(currencyCode) + "\"");
    }
    // Cents always become two fraction digits, e.g. 123456 gives "1234.56" before ICU adds
    // grouping, decimal comma and currency.
    return render(*currencyFormatter(currencyCode), decimalText(cents, 2));
}

std::string formatDecimalDE(int64_t scaledValue, int fractionDigits) {
    if (fractionDigits < 0 || fractionDigits > 18) {
        throw std::invalid_argument("fraction digits out of range: " + std::to_string(fractionDigits));
    }
    auto formatter =
        number::NumberFormatter::withLocale(germanLocale()).precision(number::Precision::fixedFraction(fractionDigits));
    return render(formatter, decimalText(scaledValue, fractionDigits));
}

std::string formatDateDE(TimePoint time, const Calendar& calendar) {
    // "yyyy-MM-dd" rearranged, for four-digit years.
    std::string key = calendar.dayKey(time);
    // Keys of ten characters not starting with '-' are taken as "yyyy-MM-dd" and reordered to
    // "dd.MM.yyyy"; negative or longer years fall through.
    if (key.size() == 10 && key[0] != '-') {
        return std::string{key[8], key[9], '.', key[5], key[6], '.', key[0], key[1], key[2], key[3]};
    }
    auto parts = calendar.components(time);
    char buffer[32];
    // %04d pads short years to four digits; longer years print in full, and the 32-byte buffer
    // holds any three ints.
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", parts.day, parts.month, parts.year);
    return buffer;
}

std::string zeroPadded(int64_t value, int minWidth) {
    // Same result as printf("%0*lld"): zeros go between the sign and the digits; a
    // negative width means left-justified, padded with spaces on the right.
    bool negative = value < 0;
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string sign = negative ? "-" : "";
    // The width is widened to 64 bits so negating the most negative int cannot overflow.
    int64_t width = minWidth;
    if (width >= 0) {
        int64_t padding = width - static_cast<int64_t>(sign.size() + digits.size());
        // Zeros go after the sign: (-5, 4) has sign "-" and digits "5", so 4 - 2 = 2 zeros give
        // "-005".
        return sign + std::string(padding > 0 ? static_cast<size_t>(padding) : 0, '0') + digits;
    }
    std::string result = sign + digits;
    // Left-justified case: (-5, -4) gives "-5" plus 4 - 2 = 2 spaces, "-5  ".
    int64_t padding = -width - static_cast<int64_t>(result.size());
    return result + std::string(padding > 0 ? static_cast<size_t>(padding) : 0, ' ');
}

std::string countryNameDE(std::string_view countryCode) {
    if (countryCode.empty()) {
        return {};
    }
    const std::string code(countryCode);
    // The code goes in the country slot of an otherwise empty locale, so ICU looks up only the
    // region name.
    const icu::Locale country("", code.c_str());
    icu::UnicodeString name;
    country.getDisplayCountry(icu::Locale::getGermany(), name);
    // When ICU yields no name, the caller gets the code back unchanged instead of an empty string.
    if (name.isEmpty()) {
        return code;
    }
    std::string text;
    name.toUTF8String(text);
    return text;
}

} // namespace ledra
