/*
 * Exercises the invoice lifecycle in InvoiceState. transition returns the requested state or
 * throws an InvoiceStateError that carries both states. allowedTransitions must list exactly the
 * targets that transition accepts. isMutable holds only for draft. The raw-string and JSON codecs
 * must map the five names exactly. The matrix test indexes allInvoiceStates and assumes it is in
 * declared order.
 */
#include "Invoicing/InvoiceState.h"

#include "Platform/Json.h"

#include <gtest/gtest.h>

#include <set>

namespace ledra {
namespace {

using S = InvoiceState;

TEST(InvoiceState, TransitionMatrix) {
    // Rows: current state; columns: requested state, in declared order
    // (draft, final, sent, paid, canceled). 1 = allowed.
    const int allowed[5][5] = {
        /* draft    */ {0, 1, 0, 0, 0},
        /* final    */ {0, 0, 1, 0, 1},
        /* sent     */ {0, 0, 0, 1, 1},
        /* paid     */ {0, 0, 0, 0, 0},
        /* canceled */ {0, 0, 0, 0, 0},
    };
    // All 25 pairs are checked, including the diagonal; no state may transition to itself, and
    // paid and canceled accept nothing.
    for (std::size_t i = 0; i < 5; ++i) {
        for (std::size_t j = 0; j < 5; ++j) {
            const S from = allInvoiceStates[i];
            const S to = allInvoiceStates[j];
            SCOPED_TRACE(rawValue(from) + " -> " + rawValue(to));
            if (allowed[i][j]) {
                EXPECT_EQ(transition(from, to), to);
            } else {
                // try/catch is used instead of EXPECT_THROW so the thrown error's states can be
                // inspected. ADD_FAILURE runs only if the call returns normally. Any other
                // exception type escapes and fails the test.
                try {
                    transition(from, to);
                    ADD_FAILURE() << "transition was allowed";
                } catch (const InvoiceStateError& error) {
                    EXPECT_EQ(error, InvoiceStateError(from, to));
                    EXPECT_EQ(error.from(), from);
                    EXPECT_EQ(error.to(), to);
                }
            }
            // The same matrix row is checked against allowedTransitions, so the listing and
            // transition cannot drift apart.
            const auto next = allowedTransitions(from);
            const bool listed = std::find(next.begin(), next.end(), to) != next.end();
            EXPECT_EQ(listed, allowed[i][j] == 1);
        }
    }
}

TEST(InvoiceState, OnlyDraftIsMutable) {
    for (S state : allInvoiceStates) {
        EXPECT_EQ(isMutable(state), state == S::draft) << rawValue(state);
    }
}

TEST(InvoiceState, ErrorsCompareByBothStates) {
    EXPECT_EQ(InvoiceStateError(S::draft, S::sent), InvoiceStateError(S::draft, S::sent));
    EXPECT_FALSE(InvoiceStateError(S::draft, S::sent) == InvoiceStateError(S::draft, S::paid));
    EXPECT_FALSE(InvoiceStateError(S::draft, S::sent) == InvoiceStateError(S::final, S::sent));
}

TEST(InvoiceState, RawValuesAreExact) {
    const std::pair<const char*, S> known[] = {
        {"draft", S::draft}, {"final", S::final}, {"sent", S::sent}, {"paid", S::paid}, {"canceled", S::canceled}};
    for (const auto& [text, state] : known) {
        EXPECT_EQ(rawValue(state), text);
        EXPECT_EQ(invoiceStateFromRawValue(text), state);
        EXPECT_EQ(invoiceStateFromJson(nlohmann::json(text)), state);
        EXPECT_EQ(toJson(state), nlohmann::ordered_json(text));
    }
    // Capitalised forms, the spelling "cancelled", padded names and the empty string are all
    // unknown. The raw decoder returns nullopt for them, while the JSON decoder throws
    // JsonDecodeError.
    for (const char* text : {"Draft", "FINAL", "cancelled", " sent", "paid ", ""}) {
        EXPECT_EQ(invoiceStateFromRawValue(text), std::nullopt) << text;
        EXPECT_THROW(invoiceStateFromJson(nlohmann::json(text)), JsonDecodeError) << text;
    }
    // A JSON number is a decode error, not an index into the states.
    EXPECT_THROW(invoiceStateFromJson(nlohmann::json(1)), JsonDecodeError);
}

} // namespace
} // namespace ledra
