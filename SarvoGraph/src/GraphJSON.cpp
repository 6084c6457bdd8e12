/*
 * Converts the graph's record types (nodes, edges, events, action descriptors, organizations,
 * contacts, engagements) to and from nlohmann::json objects. Encoders write dates as SarvoDate
 * strings and write apps, edge types and statuses as their text keys. They add optional fields
 * only when those fields hold a value. Decoders first check that the value is an object, then read
 * each field through the require/optional helpers. They throw JsonDecodeError naming the key when
 * a field is missing, has the wrong type, or holds an unknown date, app, edge type or status.
 */
#include "SarvoGraph/GraphJSON.h"

#include "SarvoGraph/Sarvo.h"

#include "Platform/Json.h"

namespace ledra::graph {

using nlohmann::json;

namespace {

// Leaves the key out entirely when the value is empty, rather than writing null, so the decoder
// finds no key for that field.
void putOptional(json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

// Applies the same rule to dates, which are written in SarvoDate's string form so that dateFrom
// can parse them back.
void putOptional(json& object, const char* key, const std::optional<TimePoint>& value) {
    if (value) object[key] = SarvoDate::string(*value);
}

// Parses a SarvoDate string and throws with both the key and the text when parsing fails; for
// example key "ts" holding "yesterday" gives: key "ts": not a date: yesterday.
TimePoint dateFrom(const std::string& text, std::string_view key) {
    auto date = SarvoDate::date(text);
    if (!date) throw JsonDecodeError("key \"" + std::string(key) + "\": not a date: " + text);
    return *date;
}

// A missing or non-string key fails inside requireString before any date parsing is tried.
TimePoint requireDate(const json& object, std::string_view key) { return dateFrom(requireString(object, key), key); }

// An absent key yields nullopt, but a present string that is not a date still throws rather than
// being ignored.
std::optional<TimePoint> optionalDate(const json& object, std::string_view key) {
    auto text = optionalString(object, key);
    if (!text) return std::nullopt;
    return dateFrom(*text, key);
}

// Once the key is present, its value of any JSON type goes to urnFromJSON, which does both the
// string check and the parse.
URN requireURN(const json& object, std::string_view key) {
    if (!hasValue(object, key)) requireString(object, key); // throws the missing-key error
    return urnFromJSON(object.at(std::string(key)));
}

// The key must hold a string naming a known application; unknown keys throw with the offending
// text.
App requireApp(const json& object, std::string_view key) {
    std::string text = requireString(object, key);
    auto app = appFromKey(text);
    if (!app) throw JsonDecodeError("key \"" + std::string(key) + "\": unknown application " + text);
    return *app;
}

// An empty array gives an empty list, while one non-string element, as in ["a", 3], rejects the
// whole array.
std::vector<std::string> requireStringList(const json& object, std::string_view key) {
    std::vector<std::string> list;
    for (const json& element : requireArray(object, key)) {
        if (!element.is_string()) {
            throw JsonDecodeError("key \"" + std::string(key) + "\": expected an array of strings");
        }
        list.push_back(element.get<std::string>());
    }
    return list;
}

} // namespace

// A URN travels as its description string, which URN::parse reads back in urnFromJSON.
json toJSON(const URN& urn) { return urn.description(); }

// Rejects non-string values first, naming the JSON type found (for example "number"), then rejects
// strings that URN::parse cannot read.
URN urnFromJSON(const json& value) {
    if (!value.is_string()) throw JsonDecodeError(std::string("URN: expected a string, found ") + value.type_name());
    auto text = value.get<std::string>();
    auto urn = URN::parse(text);
    if (!urn) throw JsonDecodeError("bad URN " + text);
    return *urn;
}

json toJSON(const Node& node) {
    json object{{"urn", toJSON(node.urn)},
                {"type", node.type},
                {"app", appKey(node.app)},
                {"title", node.title},
                {"propsJSON", node.propsJSON},
                {"searchText", node.searchText},
                {"updatedAt", SarvoDate::string(node.updatedAt)}};
    // Required fields go in the initializer above, and subtitle and timestamp are appended only
    // when set.
    putOptional(object, "subtitle", node.subtitle);
    putOptional(object, "timestamp", node.timestamp);
    return object;
}

Node nodeFromJSON(const json& value) {
    // Braced initializer elements are evaluated left to right, so when several keys are bad the
    // error names the first one in member order: urn before type, type before app, and so on.
    requireObject(value, "Node");
    return Node{
        .urn = requireURN(value, "urn"),
        .type = requireString(value, "type"),
        .app = requireApp(value, "app"),
        .title = requireString(value, "title"),
        .subtitle = optionalString(value, "subtitle"),
        .timestamp = optionalDate(value, "timestamp"),
        .propsJSON = requireString(value, "propsJSON"),
        .searchText = requireString(value, "searchText"),
        .updatedAt = requireDate(value, "updatedAt"),
    };
}

json toJSON(const Edge& edge) {
    json object{{"id", edge.id},
                {"from", toJSON(edge.from)},
                {"to", toJSON(edge.to)},
                {"type", edgeTypeText(edge.type)},
                {"createdBy", appKey(edge.createdBy)},
                {"createdAt", SarvoDate::string(edge.createdAt)}};
    // Unlike Node's, Edge's propsJSON is optional and is written only when present.
    putOptional(object, "propsJSON", edge.propsJSON);
    return object;
}

Edge edgeFromJSON(const json& value) {
    requireObject(value, "Edge");
    // The edge type is checked before any other field, so an unknown type is reported even when
    // other keys are also missing.
    std::string typeText = requireString(value, "type");
    auto type = edgeTypeFromText(typeText);
    if (!type) throw JsonDecodeError("key \"type\": unknown edge type " + typeText);
    return Edge{
        .id = requireString(value, "id"),
        .from = requireURN(value, "from"),
        .to = requireURN(value, "to"),
        .type = *type,
        .propsJSON = optionalString(value, "propsJSON"),
        .createdBy = requireApp(value, "createdBy"),
        .createdAt = requireDate(value, "createdAt"),
    };
}

// Every Event field is required, so nothing here is conditional; seq is written as a JSON number
// and read back through requireInt64.
json toJSON(const Event& event) {
    return json{{"seq", event.seq},         {"type", event.type},
                {"urn", toJSON(event.urn)}, {"payloadJSON", event.payloadJSON},
                {"app", appKey(event.app)}, {"ts", SarvoDate::string(event.ts)}};
}

Event eventFromJSON(const json& value) {
    requireObject(value, "Event");
    return Event{
        .seq = requireInt64(value, "seq"),
        .type = requireString(value, "type"),
        .urn = requireURN(value, "urn"),
        .payloadJSON = requireString(value, "payloadJSON"),
        .app = requireApp(value, "app"),
        .ts = requireDate(value, "ts"),
    };
}

json toJSON(const ActionDescriptor& action) {
    return json{{"actionId", action.actionId},
                {"app", appKey(action.app)},
                {"title", action.title},
                {"paramSchemaJSON", action.paramSchemaJSON},
                {"dispatchJSON", action.dispatchJSON},
                {"updatedAt", SarvoDate::string(action.updatedAt)}};
}

ActionDescriptor actionFromJSON(const json& value) {
    requireObject(value, "ActionDescriptor");
    return ActionDescriptor{
        .actionId = requireString(value, "actionId"),
        .app = requireApp(value, "app"),
        .title = requireString(value, "title"),
        .paramSchemaJSON = requireString(value, "paramSchemaJSON"),
        .dispatchJSON = requireString(value, "dispatchJSON"),
        .updatedAt = requireDate(value, "updatedAt"),
    };
}

json toJSON(const Organization& organization) {
    json object{{"id", organization.id},
                {"name", organization.name},
                {"createdAt", SarvoDate::string(organization.createdAt)},
                {"updatedAt", SarvoDate::string(organization.updatedAt)}};
    putOptional(object, "domain", organization.domain);
    putOptional(object, "vatId", organization.vatId);
    putOptional(object, "address", organization.address);
    putOptional(object, "color", organization.color);
    return object;
}

Organization organizationFromJSON(const json& value) {
    requireObject(value, "Organization");
    return Organization{
        .id = requireString(value, "id"),
        .name = requireString(value, "name"),
        .domain = optionalString(value, "domain"),
        .vatId = optionalString(value, "vatId"),
        .address = optionalString(value, "address"),
        .color = optionalString(value, "color"),
        .createdAt = requireDate(value, "createdAt"),
        .updatedAt = requireDate(value, "updatedAt"),
    };
}

json toJSON(const Contact& contact) {
    // All three string lists are always written, as arrays that may be empty, because
    // contactFromJSON requires all three keys.
    json object{{"id", contact.id},
                {"displayName", contact.displayName},
                {"emails", contact.emails},
                {"phones", contact.phones},
                {"mergedRefs", contact.mergedRefs},
                {"createdAt", SarvoDate::string(contact.createdAt)},
                {"updatedAt", SarvoDate::string(contact.updatedAt)}};
    putOptional(object, "orgId", contact.orgId);
    putOptional(object, "notes", contact.notes);
    return object;
}

Contact contactFromJSON(const json& value) {
    requireObject(value, "Contact");
    return Contact{
        .id = requireString(value, "id"),
        .displayName = requireString(value, "displayName"),
        .emails = requireStringList(value, "emails"),
        .phones = requireStringList(value, "phones"),
        .orgId = optionalString(value, "orgId"),
        .notes = optionalString(value, "notes"),
        .mergedRefs = requireStringList(value, "mergedRefs"),
        .createdAt = requireDate(value, "createdAt"),
        .updatedAt = requireDate(value, "updatedAt"),
    };
}

json toJSON(const Engagement& engagement) {
    json object{{"id", engagement.id},
                {"title", engagement.title},
                {"status", statusText(engagement.status)},
                {"createdAt", SarvoDate::string(engagement.createdAt)},
                {"updatedAt", SarvoDate::string(engagement.updatedAt)}};
    putOptional(object, "orgId", engagement.orgId);
    putOptional(object, "contactId", engagement.contactId);
    // The rate is a double, not a string or date, so it is set directly instead of through
    // putOptional.
    if (engagement.defaultHourlyRate) object["defaultHourlyRate"] = *engagement.defaultHourlyRate;
    putOptional(object, "currencyCode", engagement.currencyCode);
    return object;
}

Engagement engagementFromJSON(const json& value) {
    requireObject(value, "Engagement");
    // The status is validated before the other fields, so an unknown status is the error reported
    // even if other keys are also bad.
    std::string statusValue = requireString(value, "status");
    auto status = statusFromText(statusValue);
    if (!status) throw JsonDecodeError("key \"status\": unknown status " + statusValue);
    std::optional<double> rate;
    // Only a present value is checked, and any JSON number is accepted, integer or float, so 120
    // decodes as 120.0; a string such as "120" throws.
    if (hasValue(value, "defaultHourlyRate")) {
        const json& number = value.at("defaultHourlyRate");
        if (!number.is_number()) throw JsonDecodeError("key \"defaultHourlyRate\": expected a number");
        rate = number.get<double>();
    }
    return Engagement{
        .id = requireString(value, "id"),
        .title = requireString(value, "title"),
        .orgId = optionalString(value, "orgId"),
        .contactId = optionalString(value, "contactId"),
        .status = *status,
        .defaultHourlyRate = rate,
        .currencyCode = optionalString(value, "currencyCode"),
        .createdAt = requireDate(value, "createdAt"),
        .updatedAt = requireDate(value, "updatedAt"),
    };
}

} // namespace ledra::graph
