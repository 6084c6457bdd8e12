// The webhook event tokens of invoices with their German labels, and the invoice
// object sent as the `data` member of a webhook envelope.
#pragma once

#include "Storage/InvoiceRecords.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ledra {

namespace WebhookEventToken {
inline constexpr const char* invoiceDrafted = "invoice_drafted";
inline constexpr const char* invoiceFinalized = "invoice_finalized";
inline constexpr const char* invoiceSent = "invoice_sent";
inline constexpr const char* invoicePaid = "invoice_paid";
inline constexpr const char* invoiceCanceled = "invoice_canceled";
inline constexpr std::array<const char*, 5> all{invoiceDrafted, invoiceFinalized, invoiceSent, invoicePaid,
                                                invoiceCanceled};
// The German label of a token; any other text is returned unchanged.
std::string label(std::string_view token);
} // namespace WebhookEventToken

struct InvoiceWebhookPayload {
    struct OrgInfo {
        std::string name;
        std::string urn;
        friend bool operator==(const OrgInfo&, const OrgInfo&) = default;
    };
    std::string invoiceId;
    std::optional<std::string> number;
    std::string state;
    OrgInfo org;
    int64_t totalNetCents = 0;
    int64_t totalGrossCents = 0;
    std::string currency;
    std::optional<std::string> issueDate; // "yyyy-MM-dd" in Europe/Berlin
    std::optional<std::string> pdfPath;
    friend bool operator==(const InvoiceWebhookPayload&, const InvoiceWebhookPayload&) = default;
};

// The JSON object (snake_case keys, absent optionals left out).
nlohmann::json toJson(const InvoiceWebhookPayload& payload);

namespace WebhookPayloadBuilder {
// The payload of an invoice for the given organisation name; never fails.
InvoiceWebhookPayload payload(const InvoiceRecord& invoice, const std::string& orgName);
} // namespace WebhookPayloadBuilder

} // namespace ledra
