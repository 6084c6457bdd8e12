// The JSON forms of URNs and of the graph and directory records: one object per
// record keyed by field name, URNs, applications, edge types and statuses as their
// texts, dates as SarvoDate texts, absent optional fields left out. Decoding is
// strict (required keys, kinds, known texts) and throws JsonDecodeError; missing
// or null optional keys read as absent, unknown keys are ignored.
#pragma once

#include "SarvoGraph/DirectoryRecords.h"
#include "SarvoGraph/GraphRecords.h"
#include "SarvoGraph/URN.h"

#include <nlohmann/json.hpp>

namespace ledra::graph {

nlohmann::json toJSON(const URN& urn);
nlohmann::json toJSON(const Node& node);
nlohmann::json toJSON(const Edge& edge);
nlohmann::json toJSON(const Event& event);
nlohmann::json toJSON(const ActionDescriptor& action);
nlohmann::json toJSON(const Organization& organization);
nlohmann::json toJSON(const Contact& contact);
nlohmann::json toJSON(const Engagement& engagement);

// A string holding a URN's text form; anything else fails ("bad URN " and the text).
URN urnFromJSON(const nlohmann::json& value);
// Takes type, app and searchText as written, deriving nothing from the URN.
Node nodeFromJSON(const nlohmann::json& value);
Edge edgeFromJSON(const nlohmann::json& value);
Event eventFromJSON(const nlohmann::json& value);
ActionDescriptor actionFromJSON(const nlohmann::json& value);
Organization organizationFromJSON(const nlohmann::json& value);
Contact contactFromJSON(const nlohmann::json& value);
Engagement engagementFromJSON(const nlohmann::json& value);

} // namespace ledra::graph
