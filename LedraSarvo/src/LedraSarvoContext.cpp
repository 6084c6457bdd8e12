/*
 * Reads time entries, engagements, organizations and node titles out of the Sarvo graph, and
 * locates meeting recap files. Time entries come from the nodes table of the projection database.
 * Each row's props JSON is decoded in one pass into a TimeEntrySnapshot, and rows that fail to
 * decode are counted as skipped. The meeting an entry was tracked as comes from tracked_as edges.
 * A single decode asks a reader for the entry's neighbors, while bulk iteration builds one index
 * lazily at the first lookup. RecapReader maps a meeting URN to a markdown file under the
 * container's recaps folder.
 */
#include "LedraSarvo/LedraSarvoContext.h"

#include "Platform/JsonMembers.h"
#include "Platform/Log.h"
#include "Platform/Sql.h"
#include "SarvoGraph/GraphReader.h"
#include "SarvoGraph/MigrationLock.h"
#include "SarvoGraph/Sarvo.h"
#include "SarvoGraph/URN.h"


#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <unordered_map>

namespace ledra {

namespace fs = std::filesystem;
using graph::App;

namespace {

// The function-local static is built once on first use and shared by every later call.
const Log& contextLog() {
    static const Log log("ledra.sarvo", "context");
    return log;
}

// The members of a time entry's properties that decoding reads, in one pass over
// the JSON text.
enum EntryMemberIndex {
    startTimeMember,
    billedMinutesMember,
    effectiveRateCentsMember,
    currencyCodeMember,
    descriptionMember,
    billableMember,
    engagementIdMember,
    orgIdMember,
    invoiceRefMember,
    durationMinutesMember,
    roundingIncrementMinutesMember,
    roundingModeMember,
    entryMemberCount
};

// Names pair with EntryMemberIndex by position, because props is indexed by those enum values;
// reordering one without the other misreads members.
constexpr std::array<std::string_view, entryMemberCount> entryMemberNames = {
    "startTime", "billedMinutes", "effectiveRateCents", "currencyCode", "description", "billable",
    "engagementId", "orgId", "invoiceRef", "durationMinutes", "roundingIncrementMinutes", "roundingMode"};

using EntryMembers = std::array<JsonMember, entryMemberCount>;

// absent covers a missing member and any non-number kind; only outOfRange leads callers to log.
enum class IntegerRead { value, absent, outOfRange };

// An integral JSON number as is, a fractional one cut toward zero; any other kind
// is absent; a number outside int64 is out of range.
IntegerRead readInteger(const JsonMember& member, int64_t& out) {
    switch (member.kind) {
    case JsonMember::Kind::unsignedInteger:
        // Unsigned values above 2^63-1 cannot be held in int64, so they are reported rather than
        // wrapped.
        if (member.unsignedInteger > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return IntegerRead::outOfRange;
        out = static_cast<int64_t>(member.unsignedInteger);
        return IntegerRead::value;
    case JsonMember::Kind::integer: out = member.integer; return IntegerRead::value;
    case JsonMember::Kind::real: {
        // Truncation comes before the range check, so 3.9 reads as 3 and -2.5 as -2.
        double value = std::trunc(member.real);
        // 2^63 is the first double outside int64; -2^63 itself fits.
        if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
            return IntegerRead::outOfRange;
        }
        out = static_cast<int64_t>(value);
        return IntegerRead::value;
    }
    default: return IntegerRead::absent;
    }
}

std::optional<std::string> nonEmptyString(JsonMember& member) {
    if (member.kind != JsonMember::Kind::string || member.text.empty()) return std::nullopt;
    // Moves the text out of the member, so each member is read through this function at most once.
    return std::move(member.text);
}

// Time-entry URN (text form) to the meeting it was tracked as: for each entry the
// partner of its first tracked_as edge (either direction) whose type is "meeting".
using MeetingIndex = std::unordered_map<std::string, std::string>;

// All tracked_as edges are read in one query, and each edge is tried from both ends so direction
// does not matter. try_emplace keeps the first meeting seen for a given end.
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

// Serves single-row decoding; a null reader or an unparsable URN yields no meeting.
std::optional<std::string> meetingOf(const std::string& urnText, graph::GraphReader* reader) {
    if (!reader) return std::nullopt;
    auto urn = graph::URN::parse(urnText);
    if (!urn) return std::nullopt;
    try {
        for (const auto& neighbor : reader->neighbors(*urn, std::vector{graph::EdgeType::trackedAs})) {
            const auto& edge = neighbor.edge;
            const graph::URN& partner = edge.from == *urn ? edge.to : edge.from;
            // The first meeting partner, in the order neighbors returns them, wins.
            if (partner.type() == "meeting") return partner.description();
        }
    } catch (const std::exception&) {
        // A failed lookup only leaves the meeting out.
    }
    return std::nullopt;
}

std::optional<std::string> meetingId(std::string_view meetingURN) {
    auto slash = meetingURN.rfind('/');
    // Takes the text after the last slash, so "a/b/AB12" gives "AB12", and "AB12" with no slash is
    // used whole.
    std::string_view id = slash == std::string_view::npos ? meetingURN : meetingURN.substr(slash + 1);
    // An empty tail, as in "a/b/", yields no id and so no recap path.
    if (id.empty()) return std::nullopt;
    std::string lowered(id);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Non-ASCII ids are lowercased like URN ids are.
    if (auto urn = graph::URN::parse("sarvo:core/x/" + std::string(id))) return urn->id();
    // The ASCII-lowercased copy is used only when the id cannot be parsed inside a URN.
    return lowered;
}

} // namespace

namespace {

// Shared by single-row and bulk decoding. meetingLookup is called once per entry, and only after
// startTime, both required integers and currency have been read.
template <class MeetingLookup>
std::optional<TimeEntrySnapshot> decodeRow(std::string_view urn, std::string_view propsJSON,
                                           MeetingLookup&& meetingLookup) {
    EntryMembers props;
    // JSON that readJsonMembers rejects drops the row without logging.
    if (!readJsonMembers(propsJSON, entryMemberNames, props)) return std::nullopt;

    if (props[startTimeMember].kind != JsonMember::Kind::string) return std::nullopt;
    auto startTime = graph::SarvoDate::date(props[startTimeMember].text);
    if (!startTime) return std::nullopt;

    // Only out-of-range integers are logged; every other rejection is silent and only counted by
    // the caller.
    auto outOfRange = [&](const char* key) {
        contextLog().error("time entry " + std::string(urn) + " skipped: " + key + " outside the 64-bit range");
    };
    auto required = [&](const JsonMember& member, const char* key, int64_t& out) {
        switch (readInteger(member, out)) {
        case IntegerRead::value: return true;
        case IntegerRead::outOfRange: outOfRange(key); return false;
        case IntegerRead::absent: return false;
        }
        return false;
    };
    // An out-of-range optional integer sets skip instead of returning at once, so both optional
    // members are still read, and logged if out of range, before the row is dropped.
    auto optional = [&](const JsonMember& member, const char* key, bool& skip) -> std::optional<int64_t> {
        int64_t value = 0;
        switch (readInteger(member, value)) {
        case IntegerRead::value: return value;
        case IntegerRead::outOfRange:
            outOfRange(key);
            skip = true;
            return std::nullopt;
        case IntegerRead::absent: return std::nullopt;
        }
        return std::nullopt;
    };

    TimeEntrySnapshot entry;
    entry.urn = std::string(urn);
    entry.startTime = *startTime;
    // A required integer that is absent or not a number drops the row; a string "30" counts as
    // absent.
    if (!required(props[billedMinutesMember], "billedMinutes", entry.billedMinutes)) return std::nullopt;
    if (!required(props[effectiveRateCentsMember], "effectiveRateCents", entry.effectiveRateCents)) return std::nullopt;
    auto currency = nonEmptyString(props[currencyCodeMember]);
    if (!currency) return std::nullopt;
    entry.currencyCode = std::move(*currency);

    if (props[descriptionMember].kind == JsonMember::Kind::string) entry.description = std::move(props[descriptionMember].text);
    // billable is true unless the member is the boolean false; a string "false" still reads as
    // billable.
    entry.billable = props[billableMember].kind != JsonMember::Kind::boolean || props[billableMember].boolean;
    // Empty strings are treated the same as a missing member.
    entry.engagementId = nonEmptyString(props[engagementIdMember]);
    entry.orgId = nonEmptyString(props[orgIdMember]);
    entry.invoiceRef = nonEmptyString(props[invoiceRefMember]);
    entry.meetingURN = meetingLookup(entry.urn);
    bool skip = false;
    entry.rawMinutes = optional(props[durationMinutesMember], "durationMinutes", skip);
    entry.roundingIncrementMinutes = optional(props[roundingIncrementMinutesMember], "roundingIncrementMinutes", skip);
    entry.roundingMode = nonEmptyString(props[roundingModeMember]);
    // skip is checked only here, after meetingLookup has already run for this entry.
    if (skip) return std::nullopt;
    return entry;
}

} // namespace

std::optional<TimeEntrySnapshot> LedraSarvoContext::decodeTimeEntry(const TimeEntryRow& row,
                                                                    graph::GraphReader* reader) {
    // The single-row path uses a per-entry neighbors query rather than the bulk index.
    return decodeRow(row.urn, row.propsJSON, [&](const std::string& urn) { return meetingOf(urn, reader); });
}

TimeEntryQueryResult LedraSarvoContext::timeEntries() const {
    TimeEntryQueryResult result;
    // When there is no projection database, entries stay empty and skipped is 0.
    result.skipped = forEachTimeEntry([&](TimeEntrySnapshot&& entry) { result.entries.push_back(std::move(entry)); });
    return result;
}

// sink gets each decoded entry in the order the statement returns rows. A passed reader serves the
// meeting lookups; otherwise a reader is opened on demand. The return value counts dropped rows.
int64_t LedraSarvoContext::forEachTimeEntry(const std::function<void(TimeEntrySnapshot&&)>& sink,
                                            graph::GraphReader* reader, std::stop_token stop) const {
    // A projection that is missing or still being created holds no entries yet.
    const auto pool = graph::openStoreForReading(graph::SarvoContainer::projectionDatabaseURL(App::vamo),
                                                 std::chrono::seconds(30), std::chrono::seconds(5));
    // sink is never called here, and nothing counts as skipped.
    if (!pool) return 0;

    // The meetings of all entries from one query of the tracked_as edges, read at
    // the first entry.
    std::optional<MeetingIndex> meetings;
    // Created only if no reader was passed and some entry reaches meeting lookup; it lives until
    // the function returns.
    std::optional<graph::GraphReader> ownReader;
    auto meetingLookup = [&](const std::string& urnText) -> std::optional<std::string> {
        // Built once, at the first lookup, so rows dropped before that point never trigger the
        // edges query.
        if (!meetings) meetings = meetingIndex(reader ? *reader : ownReader.emplace());
        // An empty index, including one cleared after a failed query, answers every later entry
        // with no meeting without parsing its URN.
        if (meetings->empty()) return std::nullopt;
        auto urn = graph::URN::parse(urnText);
        if (!urn) return std::nullopt;
        // Keys are URN descriptions, so the row text is parsed and described again to match the
        // form meetingIndex stored.
        auto found = meetings->find(urn->description());
        if (found == meetings->end()) return std::nullopt;
        return found->second;
    };

    int64_t skipped = 0;
    pool->read([&](sql::Connection& conn) {
        graph::setBusyTimeout(conn);
        // The guard checks the stop token for as long as the statement below runs.
        const sql::StopGuard guard(conn, [&stop] { return stop.stop_requested(); });
        auto statement = conn.prepare("SELECT urn, propsJSON FROM nodes WHERE type = 'timeentry'");
        while (statement.step()) {
            auto row = statement.row();
            std::optional<TimeEntrySnapshot> entry;
            // A non-text urn column counts as skipped. A NULL props column decodes as "{}", which
            // then fails for lack of startTime.
            if (row[0].type() == sql::Value::Type::text) {
                const sql::Value& props = row[1];
                if (props.isNull())
                    entry = decodeRow(row[0].asText(), "{}", meetingLookup);
                else if (props.type() == sql::Value::Type::text)
                    entry = decodeRow(row[0].asText(), props.asText(), meetingLookup);
                else
                    entry = decodeRow(row[0].asText(), props.asBytes(), meetingLookup);
            }
            if (entry)
                sink(std::move(*entry));
            else
                ++skipped;
        }
    });
    return skipped;
}

std::map<std::string, std::string> LedraSarvoContext::engagementTitles() const {
    graph::GraphReader reader;
    return engagementTitles(reader);
}

std::map<std::string, std::string> LedraSarvoContext::engagementTitles(graph::GraphReader& reader) const {
    std::map<std::string, std::string> titles;
    // false asks for all engagements rather than only active ones, so closed engagements get
    // titles too; a repeated id keeps the last title.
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
    // Duplicate URNs are looked up once; unparsable URNs and unknown nodes are left out of the
    // map.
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

// Meeting id "ab12" maps to <container>/recaps/ab12.md. Nothing is returned if the container path
// throws or the file is not a regular file.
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
    // The error_code overload keeps filesystem errors from throwing, and any error reads as no
    // file.
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::optional<std::pair<std::string, std::string>> RecapReader::read(std::string_view meetingURN) {
    auto file = url(meetingURN);
    if (!file) return std::nullopt;
    // Binary mode keeps the recap bytes unchanged.
    std::ifstream stream(*file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    // Only bad() ends the read, so an empty file yields an empty body.
    if (stream.bad()) return std::nullopt;
    // meetingId is known to succeed here because url already derived the same id; the file name
    // comes out as recap-ab12.md.
    return std::pair{"recap-" + *meetingId(meetingURN) + ".md", bytes.str()};
}

} // namespace ledra
