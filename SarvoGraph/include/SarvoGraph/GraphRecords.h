// The records of the suite graph (nodes, edges, events, actions) and the shared
// vocabularies of edge and event types.
#pragma once

#include "Platform/Time.h"
#include "SarvoGraph/URN.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ledra::graph {

enum class EdgeType { with, about, trackedAs, forEngagement, covers, billedTo, belongsTo };

// Every edge type, in declaration order.
inline constexpr std::array<EdgeType, 7> allEdgeTypes{EdgeType::with,          EdgeType::about,  EdgeType::trackedAs,
                                                      EdgeType::forEngagement, EdgeType::covers, EdgeType::billedTo,
                                                      EdgeType::belongsTo};

// The stored text: "with", "about", "tracked_as", "for", "covers", "billed_to", "belongs_to".
std::string_view edgeTypeText(EdgeType type);
// The edge type whose text equals `text` exactly, else nullopt.
std::optional<EdgeType> edgeTypeFromText(std::string_view text);

// The event types the suite applications share; an event's type may be any text.
namespace EventType {
inline constexpr const char* meetingCompleted = "meeting.completed";
inline constexpr const char* meetingAssigned = "meeting.assigned";
inline constexpr const char* timeEntryCreated = "timeentry.created";
inline constexpr const char* timeEntryAssigned = "timeentry.assigned";
inline constexpr const char* invoiceIssued = "invoice.issued";
inline constexpr const char* invoicePaid = "invoice.paid";
inline constexpr const char* invoiceCanceled = "invoice.canceled";
inline constexpr const char* contactMerged = "contact.merged";
inline constexpr const char* engagementUpdated = "engagement.updated";
} // namespace EventType

// One object of one application, as its projection database holds it.
struct Node {
    URN urn;
    std::string type; // the type of urn
    App app;          // the application of urn
    std::string title;
    std::optional<std::string> subtitle{};
    std::optional<TimePoint> timestamp{};
    std::string propsJSON;
    std::string searchText{};
    TimePoint updatedAt;

    friend bool operator==(const Node&, const Node&) = default;
};

// What a writer gives for a node; makeNode derives the rest.
struct NodeContent {
    URN urn;
    std::string title;
    std::optional<std::string> subtitle{};
    std::optional<TimePoint> timestamp{};
    std::string propsJSON = "{}";
    std::string searchText{};
    TimePoint updatedAt;
};

// A node whose type and app are those of its URN and whose search text is the
// title when the given one is empty.
Node makeNode(NodeContent content);

// A typed link between two URNs; one per (from, to, type) in the core database.
struct Edge {
    std::string id;
    URN from;
    URN to;
    EdgeType type;
    std::optional<std::string> propsJSON{};
    App createdBy;
    TimePoint createdAt;

    friend bool operator==(const Edge&, const Edge&) = default;
};

// One entry of the core event log.
struct Event {
    int64_t seq = 0;
    std::string type;
    URN urn;
    std::string payloadJSON;
    App app;
    TimePoint ts;

    friend bool operator==(const Event&, const Event&) = default;
};

// An action that an application offers the others, keyed by actionId.
struct ActionDescriptor {
    std::string actionId;
    App app;
    std::string title;
    std::string paramSchemaJSON;
    std::string dispatchJSON;
    TimePoint updatedAt;

    friend bool operator==(const ActionDescriptor&, const ActionDescriptor&) = default;
};

} // namespace ledra::graph
