#include "InvoiceXML/CIIFormat.h"

#include "Platform/Calendar.h"

#include <cstdio>
#include <limits>

namespace ledra {

std::string formatAmount(int64_t cents) {
    if (cents == std::numeric_limits<int64_t>::min()) {
        throw CIIFormatError("formatAmount: the amount " + std::to_string(cents) + " has no magnitude in 64 bits");
    }
    const uint64_t magnitude = static_cast<uint64_t>(cents < 0 ? -cents : cents);
    const uint64_t fraction = magnitude % 100;
    std::string out;
    if (cents < 0) out.push_back('-');
    out += std::to_string(magnitude / 100);
    out.push_back('.');
    out.push_back(static_cast<char>('0' + fraction / 10));
    out.push_back(static_cast<char>('0' + fraction % 10));
    return out;
}

std::string formatQuantity(int64_t minutes, QuantityUnit unit) {
    if (unit == QuantityUnit::piece && minutes % 60 == 0) {
        return std::to_string(minutes / 60);
    }
    int64_t scaled = 0;
    if (__builtin_mul_overflow(minutes, int64_t{100}, &scaled)) {
        throw CIIFormatError("formatQuantity: " + std::to_string(minutes)
                             + " minutes cannot be written in hundredths of an hour");
    }
    // Half away from zero, without leaving the int64 range.
    int64_t hundredths = scaled / 60;
    const int64_t remainder = scaled % 60;
    if (remainder >= 30) ++hundredths;
    if (remainder <= -30) --hundredths;
    return formatAmount(hundredths);
}

std::string formatDate(TimePoint time) {
    // The zone that numbers the invoice and prints its dates; made once, read from
    // any thread (a Calendar is an immutable value).
    static const Calendar berlin = Calendar::berlin();
    const DateComponents date = berlin.components(time);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", date.year, date.month, date.day);
    return buffer;
}

} // namespace ledra
