/*
 * Builds the JSON body of invoice webhooks. WebhookPayloadBuilder copies an invoice record into an
 * InvoiceWebhookPayload and turns the issue date into a day key of the Berlin calendar, or the
 * current calendar if that cannot be made. toJson then writes the payload with snake_case keys.
 * WebhookEventToken::label gives the German label of a known event token.
 */
#include "LedraSarvo/WebhookPayload.h"

#include "Platform/Calendar.h"

namespace ledra {

namespace {

struct TokenLabel {
    const char* token;
    const char* label;
};

constexpr std::array<TokenLabel, 5> labels{{
    {WebhookEventToken::invoiceDrafted, "Entwurf erstellt"},
    {WebhookEventToken::invoiceFinalized, "Rechnung festgeschrieben"},
    {WebhookEventToken::invoiceSent, "Rechnung versendet"},
    {WebhookEventToken::invoicePaid, "Rechnung bezahlt"},
    {WebhookEventToken::invoiceCanceled, "Rechnung storniert"},
}};

// The issue-date calendar, made once and shared by all payloads.
const Calendar& issueDateCalendar() {
    // The lambda runs once on first use; a CalendarError from Calendar::berlin fixes the current
    // calendar for the rest of the process.
    static const Calendar calendar = [] {
        try {
            return Calendar::berlin();
        } catch (const CalendarError&) {
            return Calendar::current();
        }
    }();
    return calendar;
}

} // namespace

// Matches by content; an unknown token comes back as its own label.
std::string WebhookEventToken::label(std::string_view token) {
    for (const auto& entry : labels) {
        if (token == entry.token) return entry.label;
    }
    return std::string(token);
}

nlohmann::json toJson(const InvoiceWebhookPayload& payload) {
    nlohmann::json object = {
        {"invoice_id", payload.invoiceId},
        {"state", payload.state},
        {"org", {{"name", payload.org.name}, {"urn", payload.org.urn}}},
        {"total_net_cents", payload.totalNetCents},
        {"total_gross_cents", payload.totalGrossCents},
        {"currency", payload.currency},
    };
    // Absent optional fields are left out rather than written as null.
    if (payload.number) object["number"] = *payload.number;
    if (payload.issueDate) object["issue_date"] = *payload.issueDate;
    if (payload.pdfPath) object["pdf_path"] = *payload.pdfPath;
    return object;
}

InvoiceWebhookPayload WebhookPayloadBuilder::payload(const InvoiceRecord& invoice, const std::string& orgName) {
    std::optional<std::string> issueDate;
    // An invoice without an issue date keeps issueDate absent, so it drops out of the JSON.
    if (invoice.issueDate) issueDate = issueDateCalendar().dayKey(*invoice.issueDate);
    return InvoiceWebhookPayload{
        .invoiceId = invoice.id,
        .number = invoice.number,
        .state = invoice.state,
        .org = {.name = orgName, .urn = invoice.orgURN},
        .totalNetCents = invoice.netCents,
        .totalGrossCents = invoice.grossCents,
        .currency = invoice.currencyCode,
        .issueDate = issueDate,
        .pdfPath = invoice.pdfPath,
    };
}

} // namespace ledra
