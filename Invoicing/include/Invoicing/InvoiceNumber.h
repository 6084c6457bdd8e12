#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ledra {

// Invoice numbers of the form "RE-<year>-<sequence>", the sequence zero-padded to
// at least three digits: RE-2025-001, RE-2025-042, RE-2025-1000.
namespace InvoiceNumber {

inline constexpr std::string_view prefix = "RE";

struct Parsed {
    int64_t year;
    int64_t sequence;
    bool operator==(const Parsed&) const = default;
};

// "RE-" + year + "-" + sequence as printf "%03lld" (a negative -5 gives "-05").
std::string format(int64_t year, int64_t sequence);

// Year and sequence of a number text, or nullopt when the text is not of the
// accepted form: exactly three "-"-separated parts, the first exactly "RE", the
// year an optionally signed decimal integer of exactly four characters, the
// sequence an optionally signed decimal integer of any length (leading zeros
// allowed); both within int64. No trimming, no case folding.
std::optional<Parsed> parse(std::string_view text);
} // namespace InvoiceNumber

} // namespace ledra
