#include "LedraSarvo/LedraSarvoContext.h"

#include "Platform/Log.h"
#include "Platform/Sql.h"
#include "SarvoGraph/GraphReader.h"
#include "SarvoGraph/MigrationLock.h"
#include "SarvoGraph/Sarvo.h"
#include "SarvoGraph/URN.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

namespace ledra {

namespace fs = std::filesystem;
using graph::App;

namespace {

const Log& contextLog() {
    static const Log log("ledra.sarvo", "context");
    return log;
}

enum class IntegerRead { value, absent, outOfRange };

// An integral JSON number as is, a fractional one cut toward zero; any other kind
// is absent; a number outside int64 is out of range.
IntegerRead readInteger(const nlohmann::json& object, const char* key, int64_t& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return IntegerRead::absent;
    if (it->is_number_unsigned()) {
        auto value = it->get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return IntegerRead::outOfRange;
        out = static_cast<int64_t>(value);
        return IntegerRead::value;
    }
    if (it->is_number_integer()) {
        out = it->get<int64_t>();
        return IntegerRead::value;
    }
    double value = std::trunc(it->get<double>());
    // 2^63 is the first double outside int64; -2^63 itself fits.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
        return IntegerRead::outOfRange;
    }
    out = static_cast<int64_t>(value);
    return IntegerRead::value;
}

std::optional<std::string> nonEmptyString(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    auto text = it->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

// Time-entry URN (text form) to the meeting it was tracked as: for each entry the
// partner of its first tracked_as edge (either direction) whose type is "meeting".
using MeetingIndex = std::unordered_map<std::string, std::string>;

MeetingIndex meetingIndex(graph::GraphReader& reader) {
    MeetingIndex index;
    try {
        for (const auto& edge : reader.edges(graph::EdgeType::trackedAs)) {
            for (const graph::URN* end : {&edge.from, &edge.to}) {
                const graph::URN& partner = edge.from == *end ? edge.to : edge.from;
                if (partner.type() == "meeting") index.try_emplace(end->description(), partner.description());
            }
        }
    } catch (const std::exception&) {
        // A failed lookup only leaves the meetings out.
        index.clear();
    }
    return index;
}

std::optional<std::string> meetingOf(const std::string& urnText, graph::GraphReader* reader) {
    if (!reader) return std::nullopt;
    auto urn = graph::URN::parse(urnText);
    if (!urn) return std::nullopt;
    try {
        for (const auto& neighbor : reader->neighbors(*urn, std::vector{graph::EdgeType::trackedAs})) {
            const auto& edge = neighbor.edge;
            const graph::URN& partner = edge.from == *urn ? edge.to : edge.from;
            if (partner.type() == "meeting") return partner.description();
        }
    } catch (const std::exception&) {
        // A failed lookup only leaves the meeting out.
    }
    return std::nullopt;
}

std::optional<std::string> meetingId(std::string_view meetingURN) {
    auto slash = meetingURN.rfind('/');
    std::string_view id = slash == std::string_view::npos ? meetingURN : meetingURN.substr(slash + 1);
    if (id.empty()) return std::nullopt;
    std::string lowered(id);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Non-ASCII ids are lowercased like URN ids are.
    if (auto urn = graph::URN::parse("sarvo:core/x/" + std::string(id))) return urn->id();
    return lowered;
}

} // namespace

namespace {

template <class MeetingLookup>
std::optional<TimeEntrySnapshot> decodeRow(const TimeEntryRow& row, MeetingLookup&& meetingLookup) {
    nlohmann::json props = nlohmann::json::parse(row.propsJSON, nullptr, false);
    if (props.is_discarded() || !props.is_object()) return std::nullopt;

    auto startText = props.find("startTime");
    if (startText == props.end() || !startText->is_string()) return std::nullopt;
    auto startTime = graph::SarvoDate::date(startText->get<std::string>());
    if (!startTime) return std::nullopt;

    auto required = [&](const char* key, int64_t& out) {
        switch (readInteger(props, key, out)) {
        case IntegerRead::value: return true;
        case IntegerRead::outOfRange:
            contextLog().error("time entry " + row.urn + " skipped: " + key + " outside the 64-bit range");
            return false;
        case IntegerRead::absent: return false;
        }
        return false;
    };
    auto optional = [&](const char* key, bool& skip) -> std::optional<int64_t> {
        int64_t value = 0;
        switch (readInteger(props, key, value)) {
        case IntegerRead::value: return value;
        case IntegerRead::outOfRange:
            contextLog().error("time entry " + row.urn + " skipped: " + key + " outside the 64-bit range");
            skip = true;
            return std::nullopt;
        case IntegerRead::absent: return std::nullopt;
        }
        return std::nullopt;
    };

    TimeEntrySnapshot entry;
    entry.urn = row.urn;
    entry.startTime = *startTime;
    if (!required("billedMinutes", entry.billedMinutes)) return std::nullopt;
    if (!required("effectiveRateCents", entry.effectiveRateCents)) return std::nullopt;
    auto currency = nonEmptyString(props, "currencyCode");
    if (!currency) return std::nullopt;
    entry.currencyCode = *currency;

    if (auto it = props.find("description"); it != props.end() && it->is_string()) {
        entry.description = it->get<std::string>();
    }
    auto billable = props.find("billable");
    entry.billable = billable == props.end() || !billable->is_boolean() || billable->get<bool>();
    entry.engagementId = nonEmptyString(props, "engagementId");
    entry.orgId = nonEmptyString(props, "orgId");
    entry.invoiceRef = nonEmptyString(props, "invoiceRef");
    entry.meetingURN = meetingLookup(row.urn);
    bool skip = false;
    entry.rawMinutes = optional("durationMinutes", skip);
    entry.roundingIncrementMinutes = optional("roundingIncrementMinutes", skip);
    entry.roundingMode = nonEmptyString(props, "roundingMode");
    if (skip) return std::nullopt;
    return entry;
}

} // namespace

std::optional<TimeEntrySnapshot> LedraSarvoContext::decodeTimeEntry(const TimeEntryRow& row,
                                                                    graph::GraphReader* reader) {
    return decodeRow(row, [&](const std::string& urn) { return meetingOf(urn, reader); });
}

TimeEntryQueryResult LedraSarvoContext::timeEntries() const {
    fs::path file = graph::SarvoContainer::projectionDatabaseURL(App::vamo);
    std::vector<TimeEntryRow> rows;
    std::error_code error;
    if (fs::exists(file, error)) {
        graph::MigrationLock marker(file, std::chrono::seconds(30));
        marker.waitForMigration(std::chrono::seconds(5));
        sql::DatabasePool pool(file, sql::PoolOptions{.readOnly = true});
        pool.read([&](sql::Connection& conn) {
            graph::setBusyTimeout(conn);
            auto statement = conn.prepare("SELECT urn, propsJSON FROM nodes WHERE type = 'timeentry'");
            while (statement.step()) {
                auto row = statement.row();
                if (row[0].type() != sql::Value::Type::text) {
                    rows.push_back({.urn = {}, .propsJSON = "\x01"}); // counted as skipped
                    continue;
                }
                rows.push_back(
                    {.urn = row[0].asText(), .propsJSON = row[1].isNull() ? std::string("{}") : row[1].asBytes()});
            }
        });
    }
    // The meetings of all entries from one query of the tracked_as edges.
    graph::GraphReader reader;
    const MeetingIndex meetings = rows.empty() ? MeetingIndex() : meetingIndex(reader);
    auto meetingLookup = [&](const std::string& urnText) -> std::optional<std::string> {
        if (meetings.empty()) return std::nullopt;
        auto urn = graph::URN::parse(urnText);
        if (!urn) return std::nullopt;
        auto found = meetings.find(urn->description());
        if (found == meetings.end()) return std::nullopt;
        return found->second;
    };
    TimeEntryQueryResult result;
    result.entries.reserve(rows.size());
    for (const auto& row : rows) {
        if (auto entry = decodeRow(row, meetingLookup)) {
            result.entries.push_back(std::move(*entry));
        } else {
            ++result.skipped;
        }
    }
    return result;
}

std::map<std::string, std::string> LedraSarvoContext::engagementTitles() const {
    graph::GraphReader reader;
    std::map<std::string, std::string> titles;
    for (const auto& engagement : reader.engagements(false))
        titles[engagement.id] = engagement.title;
    return titles;
}

std::vector<OrgOption> LedraSarvoContext::organizations() const {
    graph::GraphReader reader;
    std::vector<OrgOption> options;
    for (const auto& org : reader.organizations()) {
        options.push_back(
            {.id = org.id, .name = org.name, .color = org.color, .vatId = org.vatId, .address = org.address});
    }
    return options;
}

std::vector<EngagementOption> LedraSarvoContext::engagements(bool activeOnly) const {
    graph::GraphReader reader;
    std::vector<EngagementOption> options;
    for (const auto& engagement : reader.engagements(activeOnly)) {
        options.push_back({.id = engagement.id,
                           .title = engagement.title,
                           .orgId = engagement.orgId,
                           .status = std::string(graph::statusText(engagement.status)),
                           .defaultHourlyRate = engagement.defaultHourlyRate,
                           .currencyCode = engagement.currencyCode});
    }
    return options;
}

std::map<std::string, std::string> LedraSarvoContext::nodeTitles(const std::vector<std::string>& urns) const {
    std::map<std::string, std::string> titles;
    if (urns.empty()) return titles;
    std::set<std::string> distinct(urns.begin(), urns.end());
    graph::GraphReader reader;
    for (const auto& text : distinct) {
        auto urn = graph::URN::parse(text);
        if (!urn) continue;
        if (auto node = reader.node(*urn)) titles[text] = node->title;
    }
    return titles;
}

std::unique_ptr<graph::ChangeBus::Subscription> LedraSarvoContext::observeChanges(std::function<void()> handler) const {
    return graph::ChangeBus::shared().subscribe(std::move(handler));
}

std::optional<fs::path> RecapReader::url(std::string_view meetingURN) {
    auto id = meetingId(meetingURN);
    if (!id) return std::nullopt;
    fs::path container;
    try {
        container = graph::SarvoContainer::url();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    fs::path file = container / "recaps" / (*id + ".md");
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::optional<std::pair<std::string, std::string>> RecapReader::read(std::string_view meetingURN) {
    auto file = url(meetingURN);
    if (!file) return std::nullopt;
    std::ifstream stream(*file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (stream.bad()) return std::nullopt;
    return std::pair{"recap-" + *meetingId(meetingURN) + ".md", bytes.str()};
}

} // namespace ledra
