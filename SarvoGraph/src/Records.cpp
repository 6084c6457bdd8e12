/*
 * Converts edge types and engagement statuses to and from their stored texts, builds Nodes from
 * NodeContent, and turns rows into Organization, Contact and Engagement records. Each fromRow
 * reads its columns through the rows:: helpers. It returns nullopt when a required column is
 * missing or unreadable, or when a nullable column holds an unreadable value, so no partial record
 * is built.
 */
#include "SarvoGraph/DirectoryRecords.h"
#include "SarvoGraph/GraphRecords.h"
#include "SarvoGraph/Sarvo.h"

#include "RowReading.h"

namespace ledra::graph {

// The trailing return maps an out-of-range enum value to "with".
std::string_view edgeTypeText(EdgeType type) {
    switch (type) {
    case EdgeType::with: return "with";
    case EdgeType::about: return "about";
    case EdgeType::trackedAs: return "tracked_as";
    case EdgeType::forEngagement: return "for";
    case EdgeType::covers: return "covers";
    case EdgeType::billedTo: return "billed_to";
    case EdgeType::belongsTo: return "belongs_to";
    }
    return "with";
}

// Exact, case-sensitive search over allEdgeTypes; any other text gives nullopt.
std::optional<EdgeType> edgeTypeFromText(std::string_view text) {
    for (EdgeType type : allEdgeTypes) {
        if (edgeTypeText(type) == text) return type;
    }
    return std::nullopt;
}

// Type, app and the title fallback are all read before the designated initializers move out of
// content. Example: title "Acme" with an empty searchText gives searchText "Acme".
Node makeNode(NodeContent content) {
    std::string type = content.urn.type();
    App app = content.urn.app();
    std::string searchText = content.searchText.empty() ? content.title : std::move(content.searchText);
    return Node{
        .urn = std::move(content.urn),
        .type = std::move(type),
        .app = app,
        .title = std::move(content.title),
        .subtitle = std::move(content.subtitle),
        .timestamp = content.timestamp,
        .propsJSON = std::move(content.propsJSON),
        .searchText = std::move(searchText),
        .updatedAt = content.updatedAt,
    };
}

// Every status except archived is written as "active".
std::string_view statusText(Engagement::Status status) {
    return status == Engagement::Status::archived ? "archived" : "active";
}

std::optional<Engagement::Status> statusFromText(std::string_view text) {
    if (text == "active") return Engagement::Status::active;
    if (text == "archived") return Engagement::Status::archived;
    return std::nullopt;
}

// domain, vatId, address and color may be NULL or missing; id, name and both dates may not.
std::optional<Organization> Organization::fromRow(const sql::Row& row) {
    auto id = rows::text(row, "id");
    auto name = rows::text(row, "name");
    auto domain = rows::optionalText(row, "domain");
    auto vatId = rows::optionalText(row, "vatId");
    auto address = rows::optionalText(row, "address");
    auto color = rows::optionalText(row, "color");
    auto createdAt = rows::date(row, "createdAt");
    auto updatedAt = rows::date(row, "updatedAt");
    if (!id || !name || !domain || !vatId || !address || !color || !createdAt || !updatedAt) return std::nullopt;
    return Organization{
        .id = *id,
        .name = *name,
        .domain = *domain,
        .vatId = *vatId,
        .address = *address,
        .color = *color,
        .createdAt = *createdAt,
        .updatedAt = *updatedAt,
    };
}

// orgId and notes may be NULL but must be readable. The three list columns never fail the row:
// NULL, missing, unreadable or malformed JSON all give an empty list.
std::optional<Contact> Contact::fromRow(const sql::Row& row) {
    auto id = rows::text(row, "id");
    auto displayName = rows::text(row, "displayName");
    auto emails = rows::optionalText(row, "emails");
    auto phones = rows::optionalText(row, "phones");
    auto orgId = rows::optionalText(row, "orgId");
    auto notes = rows::optionalText(row, "notes");
    auto mergedRefs = rows::optionalText(row, "mergedRefs");
    auto createdAt = rows::date(row, "createdAt");
    auto updatedAt = rows::date(row, "updatedAt");
    if (!id || !displayName || !orgId || !notes || !createdAt || !updatedAt) return std::nullopt;
    // Example: ["a","b"] gives two entries and NULL gives none.
    auto list = [](const std::optional<std::optional<std::string>>& text) {
        return text && *text ? decodeStringList(**text) : std::vector<std::string>();
    };
    return Contact{
        .id = *id,
        .displayName = *displayName,
        .emails = list(emails),
        .phones = list(phones),
        .orgId = *orgId,
        .notes = *notes,
        .mergedRefs = list(mergedRefs),
        .createdAt = *createdAt,
        .updatedAt = *updatedAt,
    };
}

// status is required but is not checked with statusFromText. Only exactly "archived" becomes
// archived, and any other text, "Archived" included, becomes active. defaultHourlyRate never fails
// the row: NULL gives nullopt, and text that is no number gives 0.
std::optional<Engagement> Engagement::fromRow(const sql::Row& row) {
    auto id = rows::text(row, "id");
    auto title = rows::text(row, "title");
    auto orgId = rows::optionalText(row, "orgId");
    auto contactId = rows::optionalText(row, "contactId");
    auto status = rows::text(row, "status");
    auto currencyCode = rows::optionalText(row, "currencyCode");
    auto createdAt = rows::date(row, "createdAt");
    auto updatedAt = rows::date(row, "updatedAt");
    if (!id || !title || !orgId || !contactId || !status || !currencyCode || !createdAt || !updatedAt) {
        return std::nullopt;
    }
    return Engagement{
        .id = *id,
        .title = *title,
        .orgId = *orgId,
        .contactId = *contactId,
        .status = *status == "archived" ? Status::archived : Status::active,
        .defaultHourlyRate = rows::optionalNumber(row, "defaultHourlyRate"),
        .currencyCode = *currencyCode,
        .createdAt = *createdAt,
        .updatedAt = *updatedAt,
    };
}

} // namespace ledra::graph
