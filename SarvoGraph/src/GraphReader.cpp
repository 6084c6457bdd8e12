/*
 * Serves read-only queries over the graph stores. There is a core database holding edges,
 * contacts, engagements, organizations and the action registry, plus one projection database per
 * non-core application holding that application's nodes. The constructor opens each store once and
 * keeps only those that open and already have a schema. search turns free text into an FTS5
 * expression, runs it in every projection and merges the hits by bm25 score. node asks the
 * projection of the URN's app, and neighbors reads matching edges from core, then resolves each
 * far endpoint through node. Rows with unreadable columns are dropped.
 */
#include "SarvoGraph/GraphReader.h"

#include "SarvoGraph/Sarvo.h"

#include "Platform/Text.h"

#include "RowReading.h"

#include <algorithm>

namespace ledra::graph {

namespace fs = std::filesystem;

namespace {

// bm25 gives lower scores to better matches, so ascending order puts the best hits first; the
// LIMIT applies per projection, not to the merged result.
constexpr const char* searchSQL =
    "SELECT n.urn, n.title, n.subtitle, n.timestamp, n.propsJSON, n.searchText, n.updatedAt,\n"
    "       bm25(nodes_fts) AS score\n"
    "FROM nodes_fts JOIN nodes n ON n.rowid = nodes_fts.rowid\n"
    "WHERE nodes_fts MATCH ? ORDER BY score ASC LIMIT ?";
constexpr const char* nodeSQL =
    "SELECT urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt FROM nodes WHERE urn = ?";
// The same URN is bound to both placeholders so that edges in either direction are found;
// neighbors may append a type filter to this text.
constexpr const char* neighborsSQL =
    "SELECT id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt FROM edges WHERE (fromUrn = ? OR toUrn = ?)";

// Passed to openStoreForReading as the age after which a leftover ".migrating" marker no longer
// counts as an active migration, so a marker left by a crashed migrator stops holding readers
// back.
constexpr std::chrono::seconds markerLifetime{30};

// The optionalText and optionalDate results are nested optionals: an empty outer value means the
// column could not be read and drops the row, while an empty inner value means SQL NULL.
std::optional<Node> nodeFromRow(const sql::Row& row) {
    auto urnText = rows::text(row, "urn");
    auto urn = urnText ? URN::parse(*urnText) : std::nullopt;
    auto title = rows::text(row, "title");
    auto subtitle = rows::optionalText(row, "subtitle");
    auto timestamp = rows::optionalDate(row, "timestamp");
    auto propsJSON = rows::optionalText(row, "propsJSON");
    auto searchText = rows::optionalText(row, "searchText");
    auto updatedAt = rows::date(row, "updatedAt");
    if (!urn || !title || !subtitle || !timestamp || !propsJSON || !searchText || !updatedAt) return std::nullopt;
    // Type and app are taken from the parsed URN, not from columns, so they always agree with it.
    std::string type = urn->type();
    App app = urn->app();
    // A NULL or empty searchText falls back to the title, so title "Q3 report" with NULL
    // searchText gives searchText "Q3 report"; a NULL propsJSON becomes "{}".
    std::string search = searchText->value_or("");
    return Node{
        .urn = std::move(*urn),
        .type = std::move(type),
        .app = app,
        .title = *title,
        .subtitle = *subtitle,
        .timestamp = *timestamp,
        .propsJSON = propsJSON->value_or("{}"),
        .searchText = search.empty() ? *title : search,
        .updatedAt = *updatedAt,
    };
}

// Each column is checked as soon as it is read, so a row with an unparsable URN, an unknown edge
// type or an unknown app key is skipped. A NULL propsJSON stays an empty optional instead of
// defaulting to "{}" as it does for nodes.
std::optional<Edge> edgeFromRow(const sql::Row& row) {
    auto fromText = rows::text(row, "fromUrn");
    auto from = fromText ? URN::parse(*fromText) : std::nullopt;
    if (!from) return std::nullopt;
    auto toText = rows::text(row, "toUrn");
    auto to = toText ? URN::parse(*toText) : std::nullopt;
    if (!to) return std::nullopt;
    auto typeText = rows::text(row, "type");
    auto type = typeText ? edgeTypeFromText(*typeText) : std::nullopt;
    if (!type) return std::nullopt;
    auto createdByText = rows::text(row, "createdBy");
    auto createdBy = createdByText ? appFromKey(*createdByText) : std::nullopt;
    if (!createdBy) return std::nullopt;
    auto id = rows::text(row, "id");
    auto propsJSON = rows::optionalText(row, "propsJSON");
    auto createdAt = rows::date(row, "createdAt");
    if (!id || !propsJSON || !createdAt) return std::nullopt;
    return Edge{
        .id = *id,
        .from = *from,
        .to = *to,
        .type = *type,
        .propsJSON = *propsJSON,
        .createdBy = *createdBy,
        .createdAt = *createdAt,
    };
}

// Rows whose app key is unknown are skipped, as are rows where any other column cannot be read.
std::optional<ActionDescriptor> actionFromRow(const sql::Row& row) {
    auto appText = rows::text(row, "app");
    auto app = appText ? appFromKey(*appText) : std::nullopt;
    if (!app) return std::nullopt;
    auto actionId = rows::text(row, "actionId");
    auto title = rows::text(row, "title");
    auto paramSchemaJSON = rows::text(row, "paramSchemaJSON");
    auto dispatchJSON = rows::text(row, "dispatchJSON");
    auto updatedAt = rows::date(row, "updatedAt");
    if (!actionId || !title || !paramSchemaJSON || !dispatchJSON || !updatedAt) return std::nullopt;
    return ActionDescriptor{
        .actionId = *actionId,
        .app = *app,
        .title = *title,
        .paramSchemaJSON = *paramSchemaJSON,
        .dispatchJSON = *dispatchJSON,
        .updatedAt = *updatedAt,
    };
}

// Runs the statement on one read connection and maps each row, keeping only the rows the mapper
// accepts. A null pool, such as a core store that could not be opened, gives an empty list instead
// of an error.
template <class Record, class Map>
std::vector<Record> readAll(sql::DatabasePool* pool, const std::string& statement, const sql::Params& params, Map map) {
    if (!pool) return {};
    return pool->read([&](sql::Connection& c) {
        rows::prepareConnection(c);
        std::vector<Record> records;
        for (const sql::Row& row : c.fetchAll(statement, params)) {
            if (auto record = map(row)) records.push_back(std::move(*record));
        }
        return records;
    });
}

// Letters, combining marks and digits, by Unicode general category, form search terms; everything
// else, including spaces, punctuation, symbols and the double quote, separates them.
bool isTermScalar(char32_t scalar) {
    switch (generalCategory(scalar)) {
    case GeneralCategory::uppercaseLetter:
    case GeneralCategory::lowercaseLetter:
    case GeneralCategory::titlecaseLetter:
    case GeneralCategory::modifierLetter:
    case GeneralCategory::otherLetter:
    case GeneralCategory::nonspacingMark:
    case GeneralCategory::spacingMark:
    case GeneralCategory::enclosingMark:
    case GeneralCategory::decimalNumber:
    case GeneralCategory::letterNumber:
    case GeneralCategory::otherNumber: return true;
    default: return false;
    }
}

} // namespace

// Core is opened separately from coreDatabaseURL, hence App::core is skipped. A projection store
// that fails to open is not entered in projections_, so every pool in the map is non-null.
GraphReader::GraphReader(GraphReaderOptions options) : options_(std::move(options)) {
    core_ = openReadOnlyPool(SarvoContainer::coreDatabaseURL());
    for (App app : allApps) {
        if (app == App::core) continue;
        if (auto pool = openReadOnlyPool(SarvoContainer::projectionDatabaseURL(app))) {
            projections_.emplace(app, std::move(pool));
        }
    }
}

GraphReader::~GraphReader() = default;

// Any exception from opening becomes nullptr, the same result openStoreForReading gives for a
// store whose file does not exist or has no applied migrations yet.
std::unique_ptr<sql::DatabasePool> GraphReader::openReadOnlyPool(const fs::path& path) {
    try {
        return openStoreForReading(path, markerLifetime, options_.migrationWait, options_.waiting);
    } catch (...) {
        return nullptr;
    }
}

// Builds an FTS5 prefix query from free text: each run of term characters becomes a quoted term
// followed by *, and terms are joined by spaces, which FTS5 treats as AND. For example, foo-bar or
// becomes "foo"* "bar"* "or"*. Quotes are never term characters, so a term cannot close its own
// quotes, and text with no term characters yields nullopt.
std::optional<std::string> GraphReader::ftsQuery(std::string_view query) {
    std::string expression;
    std::string term;
    auto flush = [&] {
        if (term.empty()) return;
        if (!expression.empty()) expression += ' ';
        // Quoted, so that words such as AND, OR, NOT or NEAR are searched as words.
        expression += '"' + term + "\"*";
        term.clear();
    };
    for (char32_t scalar : decodeUTF8(query)) {
        if (isTermScalar(scalar)) {
            appendUTF8(term, scalar);
        } else {
            flush();
        }
    }
    // The last term has no separator after it, so it is flushed here.
    flush();
    if (expression.empty()) return std::nullopt;
    return expression;
}

std::vector<Node> GraphReader::search(std::string_view query, std::size_t limit) {
    auto expression = ftsQuery(query);
    // A query with no usable terms, or a zero limit, returns nothing without touching any store.
    if (!expression || limit == 0) return {};
    std::vector<std::pair<Node, double>> scored;
    for (auto& [app, pool] : projections_) {
        pool->read([&](sql::Connection& c) {
            rows::prepareConnection(c);
            // limit is bound per projection, so up to limit hits come from each projection before
            // the merge.
            for (const sql::Row& row : c.fetchAll(searchSQL, {*expression, static_cast<int64_t>(limit)})) {
                auto node = nodeFromRow(row);
                if (!node) continue;
                // A row without a readable score counts as 0.
                scored.emplace_back(std::move(*node), rows::optionalNumber(row, "score").value_or(0));
            }
        });
    }
    // stable_sort keeps rows with equal scores in the order they were collected; the loop below
    // then keeps the best limit hits among all projections.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<Node> result;
    for (std::size_t i = 0; i < scored.size() && i < limit; ++i)
        result.push_back(std::move(scored[i].first));
    return result;
}

// Nodes live in the projection of the URN's own app, so when that store was not opened the node is
// reported as not found; only the first matching row is returned.
std::optional<Node> GraphReader::node(const URN& urn) {
    auto found = projections_.find(urn.app());
    if (found == projections_.end()) return std::nullopt;
    auto nodes = readAll<Node>(found->second.get(), nodeSQL, {urn.description()}, nodeFromRow);
    if (nodes.empty()) return std::nullopt;
    return std::move(nodes.front());
}

std::vector<Neighbor> GraphReader::neighbors(const URN& urn, const std::optional<std::vector<EdgeType>>& types) {
    if (!core_) return {};
    std::string statement = neighborsSQL;
    sql::Params params{urn.description(), urn.description()};
    // An absent or empty type list means no filter. With two types the statement ends in "AND type
    // IN (?, ?)" and params become urn, urn, type1, type2, so the type texts stay bound values.
    if (types && !types->empty()) {
        statement += " AND type IN (";
        for (std::size_t i = 0; i < types->size(); ++i) {
            statement += i == 0 ? "?" : ", ?";
            params.emplace_back(edgeTypeText((*types)[i]));
        }
        statement += ")";
    }
    std::vector<Neighbor> result;
    for (Edge& edge : readAll<Edge>(core_.get(), statement, params, edgeFromRow)) {
        // other refers into edge, so the node lookup must happen before edge is moved into the
        // result. A self-loop gives the URN itself, and a neighbor whose node cannot be found
        // still appears, with an empty node.
        const URN& other = edge.from == urn ? edge.to : edge.from;
        std::optional<Node> otherNode = node(other);
        result.push_back(Neighbor{.edge = std::move(edge), .node = std::move(otherNode)});
    }
    return result;
}

// All edge queries go to core, and when core_ is null readAll returns an empty list.
std::vector<Edge> GraphReader::edges(EdgeType type) {
    return readAll<Edge>(core_.get(),
                         "SELECT id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt FROM edges WHERE type = ?",
                         {edgeTypeText(type)}, edgeFromRow);
}

// Rows are mapped by Contact::fromRow, and only the first matching row is used.
std::optional<Contact> GraphReader::contact(const std::string& id) {
    auto found = readAll<Contact>(core_.get(), "SELECT * FROM contacts WHERE id = ?", {id}, Contact::fromRow);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::optional<Engagement> GraphReader::engagement(const std::string& id) {
    auto found = readAll<Engagement>(core_.get(), "SELECT * FROM engagements WHERE id = ?", {id}, Engagement::fromRow);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

// activeOnly compares status with the literal text 'active'; both variants order by title.
std::vector<Engagement> GraphReader::engagements(bool activeOnly) {
    return readAll<Engagement>(core_.get(),
                               activeOnly ? "SELECT * FROM engagements WHERE status = 'active' ORDER BY title"
                                          : "SELECT * FROM engagements ORDER BY title",
                               {}, Engagement::fromRow);
}

std::vector<Organization> GraphReader::organizations() {
    return readAll<Organization>(core_.get(), "SELECT * FROM organizations ORDER BY name", {}, Organization::fromRow);
}

// With no app, every row of action_registry is mapped; both variants order by actionId.
std::vector<ActionDescriptor> GraphReader::actions(std::optional<App> app) {
    if (app) {
        return readAll<ActionDescriptor>(core_.get(), "SELECT * FROM action_registry WHERE app = ? ORDER BY actionId",
                                         {appKey(*app)}, actionFromRow);
    }
    return readAll<ActionDescriptor>(core_.get(), "SELECT * FROM action_registry ORDER BY actionId", {}, actionFromRow);
}

} // namespace ledra::graph
