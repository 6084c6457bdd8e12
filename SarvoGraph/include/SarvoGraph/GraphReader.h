// The read-only view of the whole suite graph: search across the projections,
// nodes, neighbours, the directory and the action registry.
#pragma once

#include "Platform/Sql.h"
#include "SarvoGraph/DirectoryRecords.h"
#include "SarvoGraph/GraphRecords.h"
#include "SarvoGraph/MigrationLock.h"
#include "SarvoGraph/URN.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra::graph {

struct GraphReaderOptions {
    // How long opening waits for each database's migration marker to vanish.
    std::chrono::milliseconds migrationWait{5000};
    Waiting waiting{};
};

// An edge at a URN with the node at its other end, when a projection holds it.
struct Neighbor {
    Edge edge;
    std::optional<Node> node;
};

// Opened for one operation and dropped; holds nothing but read-only pools, so its
// reads may run on any thread. SQLite errors of a read reach the caller unchanged;
// rows that cannot become records are left out.
class GraphReader {
public:
    // Opens "core.sqlite" and the projections of brena, vamo and ledra that exist,
    // each after waiting for its migration marker; a file that is missing or does
    // not open is left out. Throws SarvoError::containerUnavailable.
    explicit GraphReader(GraphReaderOptions options = {});
    ~GraphReader();
    GraphReader(const GraphReader&) = delete;
    GraphReader& operator=(const GraphReader&) = delete;

    // Whether "core.sqlite" was there and opened.
    bool hasCore() const { return core_ != nullptr; }
    // Whether the application's projection was there and opened.
    bool hasProjection(App app) const { return projections_.count(app) != 0; }

    // Every letter, mark and number run of the query as a quoted prefix term
    // ("Müller-GmbH" gives "\"Müller\"* \"GmbH\"*"); nullopt when there is none.
    static std::optional<std::string> ftsQuery(std::string_view query);

    // The best `limit` nodes of all projections by bm25, best first; the empty list
    // without reading when the query holds no term or limit is 0.
    std::vector<Node> search(std::string_view query, std::size_t limit);
    // The node from the projection of the URN's application, if any.
    std::optional<Node> node(const URN& urn);
    // The edges at the URN, in either direction (filtered to `types` when given and
    // not empty), each with the node at its other end.
    std::vector<Neighbor> neighbors(const URN& urn, const std::optional<std::vector<EdgeType>>& types = std::nullopt);
    // Every edge of the type, in the database's order (one query, no nodes read).
    std::vector<Edge> edges(EdgeType type);
    // The directory entry with exactly this id, if any.
    std::optional<Contact> contact(const std::string& id);
    std::optional<Engagement> engagement(const std::string& id);
    // By title; activeOnly keeps the rows whose status is exactly "active".
    std::vector<Engagement> engagements(bool activeOnly);
    // By name.
    std::vector<Organization> organizations();
    // By actionId; all applications' when app is nullopt.
    std::vector<ActionDescriptor> actions(std::optional<App> app = std::nullopt);

private:
    std::unique_ptr<sql::DatabasePool> openReadOnlyPool(const std::filesystem::path& path);

    GraphReaderOptions options_;
    std::unique_ptr<sql::DatabasePool> core_;
    std::map<App, std::unique_ptr<sql::DatabasePool>> projections_;
};

} // namespace ledra::graph
