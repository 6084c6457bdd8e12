/*
 * Treats two texts as equal when they are byte-identical or equal under Unicode NFC. Optional
 * texts match when both are absent, or both are present and match. Lists match when they have the
 * same length and match item by item in order.
 */
#pragma once

// Equality of texts under canonical equivalence, for optional texts and lists.

#include "Platform/Text.h"

#include <optional>
#include <string>
#include <vector>

namespace ledra::detail {

inline bool sameText(const std::string& a, const std::string& b) {
    // The byte comparison comes first so that identical strings skip normalisation.
    return a == b || equalNFC(a, b);
}

inline bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    // Two absent texts count as equal.
    return !a || sameText(*a, *b);
}

inline bool sameText(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameText(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace ledra::detail
