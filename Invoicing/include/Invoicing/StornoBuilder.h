#pragma once

// Derives the document of a cancellation invoice (Stornorechnung) from the
// document of the cancelled invoice: type "corrected invoice", a placeholder
// number, due at once, every amount negated exactly (quantities stay positive),
// and a reference to the cancelled invoice.

#include "Core/InvoiceDocument.h"

#include "Platform/Time.h"

#include <string_view>

namespace ledra {

namespace StornoBuilder {

// The number of every document built here; not a valid invoice number.
inline constexpr std::string_view numberPlaceholder = "RE-NEU";

// The cancellation document of `cancelled`, issued (and due) at `issueDate`. It
// keeps the cancelled document's currency, parties, period, payment terms text,
// notes and attachments; drops line titles; replaces any earlier preceding
// reference by one to `cancelled`. An amount equal to INT64_MIN has no negation
// and raises ArithmeticOverflow.
InvoiceDocument storno(const InvoiceDocument& cancelled, TimePoint issueDate);
} // namespace StornoBuilder

} // namespace ledra
