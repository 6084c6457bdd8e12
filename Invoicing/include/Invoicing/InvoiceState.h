#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

// The life of an invoice. Stored as its text ("draft", "final", ...).
//   draft -> final -> sent -> paid
//            final -> canceled, sent -> canceled
// paid and canceled are end states; no state can be entered again from itself.
enum class InvoiceState { draft, final, sent, paid, canceled };

// The five states in declared order.
inline constexpr std::array<InvoiceState, 5> allInvoiceStates = {
    InvoiceState::draft, InvoiceState::final, InvoiceState::sent, InvoiceState::paid, InvoiceState::canceled,
};

// The stored text of a state.
std::string rawValue(InvoiceState state);
// Exact, case-sensitive; any other text gives nullopt.
std::optional<InvoiceState> invoiceStateFromRawValue(std::string_view text);
// The states that may follow `state`, in declared order (empty for paid and canceled).
std::vector<InvoiceState> allowedTransitions(InvoiceState state);
// Only a draft may still be edited.
bool isMutable(InvoiceState state);
// Returns `to` when the move from `from` is allowed, else throws InvoiceStateError.
// Changes nothing itself: the caller stores the returned state.
InvoiceState transition(InvoiceState from, InvoiceState to);

// A refused state change (the one case "illegal transition").
class InvoiceStateError : public std::runtime_error {
public:
    InvoiceStateError(InvoiceState from, InvoiceState to);
    InvoiceState from() const { return from_; }
    InvoiceState to() const { return to_; }
    bool operator==(const InvoiceStateError& other) const { return from_ == other.from_ && to_ == other.to_; }

private:
    InvoiceState from_;
    InvoiceState to_;
};

// JSON: a single string, the state's text; decoding anything else throws
// JsonDecodeError (Platform/Json.h).
nlohmann::ordered_json toJson(InvoiceState state);
InvoiceState invoiceStateFromJson(const nlohmann::json& json);
InvoiceState invoiceStateFromJson(const nlohmann::ordered_json& json);

} // namespace ledra
