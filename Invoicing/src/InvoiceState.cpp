/*
 * Maps invoice states to their lowercase text names and back, and defines the lifecycle: draft
 * becomes final, final becomes sent or canceled, and sent becomes paid or canceled. transition
 * applies that table and either returns the target state or throws InvoiceStateError, which names
 * both states. In JSON a state is written as its name, and decoding accepts only a string equal to
 * one of the names, for both plain and ordered nlohmann JSON.
 */
#include "Invoicing/InvoiceState.h"

#include "Platform/Json.h"

namespace ledra {

namespace {

// Indexed by the enum's underlying value, so the order must match the InvoiceState declaration;
// at() in rawValue throws std::out_of_range for any value past the end.
constexpr std::array<std::string_view, 5> kTexts = {"draft", "final", "sent", "paid", "canceled"};

// Gives messages such as "illegalTransition(from: paid, to: sent)".
std::string describe(InvoiceState from, InvoiceState to) {
    std::string text = "illegalTransition(from: ";
    text += rawValue(from);
    text += ", to: ";
    text += rawValue(to);
    text += ")";
    return text;
}

} // namespace

std::string rawValue(InvoiceState state) { return std::string(kTexts.at(static_cast<std::size_t>(state))); }

std::optional<InvoiceState> invoiceStateFromRawValue(std::string_view text) {
    // Linear search with exact, case-sensitive comparison, so "Draft" is not recognised.
    for (InvoiceState state : allInvoiceStates) {
        if (rawValue(state) == text) {
            return state;
        }
    }
    return std::nullopt;
}

std::vector<InvoiceState> allowedTransitions(InvoiceState state) {
    switch (state) {
    case InvoiceState::draft: return {InvoiceState::final};
    case InvoiceState::final: return {InvoiceState::sent, InvoiceState::canceled};
    case InvoiceState::sent: return {InvoiceState::paid, InvoiceState::canceled};
    // Paid and canceled are terminal: no transition leaves them.
    case InvoiceState::paid:
    case InvoiceState::canceled: return {};
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

// Only a draft may still be edited.
bool isMutable(InvoiceState state) { return state == InvoiceState::draft; }

// No state lists itself, so a same-state transition such as draft to draft always throws.
InvoiceState transition(InvoiceState from, InvoiceState to) {
    for (InvoiceState allowed : allowedTransitions(from)) {
        if (allowed == to) {
            return to;
        }
    }
    throw InvoiceStateError(from, to);
}

InvoiceStateError::InvoiceStateError(InvoiceState from, InvoiceState to)
    : std::runtime_error(describe(from, to)), from_(from), to_(to) {}

nlohmann::ordered_json toJson(InvoiceState state) { return rawValue(state); }

namespace {

template <class J>
InvoiceState decodeState(const J& json) {
    // The type is checked first because get_ref would throw nlohmann's own error for a non-string.
    if (!json.is_string()) {
        throw JsonDecodeError(std::string("invoice state: expected a string, found ") + json.type_name());
    }
    const auto& text = json.template get_ref<const std::string&>();
    auto state = invoiceStateFromRawValue(text);
    if (!state) {
        throw JsonDecodeError("invoice state: unknown value \"" + text + "\"");
    }
    return *state;
}

} // namespace

InvoiceState invoiceStateFromJson(const nlohmann::json& json) { return decodeState(json); }

InvoiceState invoiceStateFromJson(const nlohmann::ordered_json& json) { return decodeState(json); }

} // namespace ledra
