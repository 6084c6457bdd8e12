// The invoice operations over the invoice database and the suite graph: finalise a
// draft (number of the Berlin year, buyer and seller snapshots, dates), publish an
// invoice into the graph and reconcile missing nodes, cancel by a storno invoice,
// mark sent and paid. Database writes commit before any graph write; a graph
// failure leaves the invoice as committed and is thrown.
#pragma once

#include "Core/Parties.h"
#include "LedraSarvo/LedraSarvoContext.h"
#include "Platform/Time.h"
#include "SarvoGraph/GraphRecords.h"
#include "Storage/AppDatabase.h"
#include "Storage/BillingRuleStore.h"
#include "Storage/InvoiceRecords.h"
#include "Storage/SettingsStore.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace ledra {

// The buyer from the billing rule's values, else the organisation's, else the fallback name.
Buyer buyerSnapshot(const std::optional<OrgOption>& org, const std::string& fallbackName,
                    const std::optional<BillingRuleRecord>& rule);

class InvoiceFinalizer {
public:
    // The finaliser's refusals; no user text of its own (see LedraSarvoTexts.h).
    class FinalizeError : public std::runtime_error {
    public:
        enum class Kind {
            notFound,                // id
            notADraft,               // id, state
            emptyDraft,              // id
            incompleteSellerProfile, // field: "Profil", "Name" or "IBAN"
            notFinalized,            // id
            alreadyCanceled,         // id
            stornoAlreadyExists,     // originalID (in id), stornoID
            vatFromKleinunternehmer, // id: a line charges VAT while the seller profile says § 19 UStG
        };
        static FinalizeError notFound(std::string id);
        static FinalizeError notADraft(std::string id, std::string state);
        static FinalizeError emptyDraft(std::string id);
        static FinalizeError incompleteSellerProfile(std::string field);
        static FinalizeError notFinalized(std::string id);
        static FinalizeError alreadyCanceled(std::string id);
        static FinalizeError stornoAlreadyExists(std::string originalID, std::string stornoID);
        static FinalizeError vatFromKleinunternehmer(std::string id);

        Kind kind() const { return kind_; }
        // The invoice id (originalID for stornoAlreadyExists); empty for incompleteSellerProfile.
        const std::string& id() const { return id_; }
        const std::string& state() const { return state_; }
        const std::string& field() const { return field_; }
        const std::string& stornoID() const { return stornoID_; }
        friend bool operator==(const FinalizeError& a, const FinalizeError& b) {
            return a.kind_ == b.kind_ && a.id_ == b.id_ && a.state_ == b.state_ && a.field_ == b.field_
                   && a.stornoID_ == b.stornoID_;
        }

    private:
        FinalizeError(Kind kind, std::string id, std::string state, std::string field, std::string stornoID);
        Kind kind_;
        std::string id_;
        std::string state_;
        std::string field_;
        std::string stornoID_;
    };

    explicit InvoiceFinalizer(AppDatabase db);

    // Makes the draft final with the next number of now's Berlin year; the buyer is
    // resolved when not given. Throws FinalizeError, InvoiceStateError, database errors.
    InvoiceRecord finalize(const std::string& id, const std::optional<Buyer>& buyer, TimePoint now) const;
    // The buyer of the invoice's organisation and billing rule (unreadable inputs left out).
    Buyer resolveBuyer(const std::string& invoiceID) const;
    // The seller of the profile, or incompleteSellerProfile.
    static Seller sellerSnapshot(const std::optional<SellerProfileRecord>& profile);
    // The Europe/Berlin year of the date.
    static int numberYear(TimePoint date);
    // Sorted-key JSON of a party.
    static std::string snapshotJSON(const Buyer& buyer);
    static std::string snapshotJSON(const Seller& seller);

    // Covers and billed_to edges, "invoice.issued" once per invoice, then the node
    // (last, so that a node marks a complete publication) and the change signal.
    // Throws notFinalized for a missing, draft or unnumbered invoice.
    void publish(const std::string& id, TimePoint now) const;
    // Rewrites only the invoice's node (nothing for a missing or unnumbered invoice).
    void updateGraphNode(const std::string& id, TimePoint now) const;
    // Publishes every numbered non-draft invoice whose node, edges or issued event
    // is missing (a publication that failed half-way); stops at the first error.
    // Publishes in runs, each run's core writes one transaction and its nodes another.
    // A stop request ends the pass between two runs (or while it waits for the writer
    // lock) without an error, rolling back a run whose core writes are not committed
    // yet; the next pass publishes the rest.
    void reconcileGraph(TimePoint now, std::stop_token stop = {}) const;

    // The cancellation invoice (type 384, own number, negated amounts) of a final or
    // sent invoice, then published. Amounts that cannot be negated are refused with
    // ArithmeticOverflow before anything is written.
    InvoiceRecord storno(const std::string& id, TimePoint now) const;
    // final -> sent, node updated, change signal.
    void markSent(const std::string& id, TimePoint now) const;
    // sent -> paid, node updated, "invoice.paid", change signal.
    void markPaid(const std::string& id, TimePoint now) const;

    // The invoice's URN: ledra/invoice/<id lowercased>.
    static graph::URN invoiceURN(const std::string& id);
    // The graph node of an invoice.
    static graph::Node invoiceNode(const InvoiceRecord& invoice, const std::string& number, const graph::URN& urn,
                                   TimePoint now);
    // Distinct sorted time-entry URN texts of the non-tombstone lines.
    static std::vector<std::string> timeEntryURNs(const std::vector<InvoiceLineRecord>& lines);
    // Compact sorted-key event payload; extra keys replace base keys.
    static std::string eventPayloadJSON(const InvoiceRecord& invoice, const std::string& number,
                                        const std::vector<std::string>& entryURNs,
                                        const std::map<std::string, std::string>& extra);
    // The tax breakdown with baseCents and taxCents negated; nullopt when unreadable.
    // A value without negation (INT64_MIN) throws ArithmeticOverflow.
    static std::optional<std::string> negatedTaxBreakdownJSON(const std::optional<std::string>& text);

private:
    struct CorePublications;
    // Nullopt when the core database is missing or cannot be read.
    static std::optional<CorePublications> readCorePublications();

    AppDatabase db_;
};

using FinalizeError = InvoiceFinalizer::FinalizeError;

} // namespace ledra
