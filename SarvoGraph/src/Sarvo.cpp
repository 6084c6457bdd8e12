/*
 * Gathers the graph library's suite-wide helpers: error values and their messages, the location of
 * the shared container folder and its databases, the ISO-8601 date text, and a JSON encoding of
 * string lists. The container folder is resolved on every call: first from a process-wide
 * override, then from SARVO_CONTAINER, then from the application-support folder. String lists take
 * a hand-written path for plain ASCII texts and use nlohmann::json for everything else, with the
 * same bytes for plain input.
 */
#include "SarvoGraph/Sarvo.h"

#include "Platform/Files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace ledra::graph {

namespace fs = std::filesystem;

// Example: app key "vamo" gives "vamo.projection.sqlite".
std::string Sarvo::projectionFileName(App app) { return std::string(appKey(app)) + ".projection.sqlite"; }

// MARK: SarvoError

namespace {

// text is the store detail or the lock file name, and minSeq is used only by eventGap. Example:
// eventGap(120) reads "the suite event log can only be read from sequence 120 on".
std::string describe(SarvoError::Kind kind, const std::string& text, int64_t minSeq) {
    switch (kind) {
    case SarvoError::Kind::storeUnavailable: return "suite graph store unavailable: " + text;
    case SarvoError::Kind::eventGap:
        return "the suite event log can only be read from sequence " + std::to_string(minSeq) + " on";
    case SarvoError::Kind::lockTimeout: return "timed out waiting for the suite writer lock " + text;
    case SarvoError::Kind::containerUnavailable: return "the suite container is unavailable";
    }
    return "suite graph error";
}

} // namespace

SarvoError::SarvoError(Kind kind, std::string text, int64_t minSeq, const std::string& message)
    : std::runtime_error(message), kind_(kind), text_(std::move(text)), minSeq_(minSeq) {}

// The message is built from text before text is moved into the error, because a moved-from string
// cannot be relied on.
SarvoError SarvoError::storeUnavailable(std::string text) {
    auto message = describe(Kind::storeUnavailable, text, 0);
    return SarvoError(Kind::storeUnavailable, std::move(text), 0, message);
}

SarvoError SarvoError::eventGap(int64_t minSeq) {
    return SarvoError(Kind::eventGap, {}, minSeq, describe(Kind::eventGap, {}, minSeq));
}

SarvoError SarvoError::lockTimeout(std::string lockFileName) {
    auto message = describe(Kind::lockTimeout, lockFileName, 0);
    return SarvoError(Kind::lockTimeout, std::move(lockFileName), 0, message);
}

SarvoError SarvoError::containerUnavailable() {
    return SarvoError(Kind::containerUnavailable, {}, 0, describe(Kind::containerUnavailable, {}, 0));
}

// MARK: SarvoContainer

namespace {
// Guards the override folder, which any thread may set or read.
std::mutex overrideMutex;
std::optional<fs::path> overrideFolder;
} // namespace

// An empty optional removes the override, so url() falls back to the environment variable and then
// the default.
void SarvoContainer::setOverrideURL(std::optional<fs::path> folder) {
    std::lock_guard lock(overrideMutex);
    overrideFolder = std::move(folder);
}

std::optional<fs::path> SarvoContainer::overrideURL() {
    std::lock_guard lock(overrideMutex);
    return overrideFolder;
}

// Resolved anew on each call, so paths built after an override or environment change follow it; an
// empty SARVO_CONTAINER counts as unset.
fs::path SarvoContainer::url() {
    if (auto folder = overrideURL()) return *folder;
    const char* configured = std::getenv("SARVO_CONTAINER");
    if (configured && configured[0] != '\0') {
        // A relative folder names one below the working folder, never the default.
        std::error_code error;
        fs::path folder = fs::absolute(fs::path(configured), error);
        if (error) throw SarvoError::containerUnavailable();
        // lexically_normal removes "." and ".." without touching the disk, so the folder does not
        // need to exist yet.
        return folder.lexically_normal();
    }
    // A FileError while finding the application-support folder surfaces as containerUnavailable,
    // the same kind used for a bad SARVO_CONTAINER.
    try {
        return applicationSupportDirectory() / Sarvo::appGroupIdentifier;
    } catch (const FileError&) {
        throw SarvoError::containerUnavailable();
    }
}

fs::path SarvoContainer::coreDatabaseURL() { return url() / Sarvo::coreFileName; }

fs::path SarvoContainer::projectionDatabaseURL(App app) { return url() / Sarvo::projectionFileName(app); }

// MARK: SarvoDate

std::string SarvoDate::string(TimePoint date) {
    std::string text = formatStoredTime(date); // "yyyy-MM-dd HH:mm:ss.SSS"
    // Index 10 is the blank between date and time. Replacing it with T and appending Z gives the
    // form "2024-05-01T10:20:30.250Z".
    text[10] = 'T';
    text += 'Z';
    return text;
}

// ISO-8601 is tried first, and only other text is read as seconds; an absent or empty text gives
// nullopt.
std::optional<TimePoint> SarvoDate::date(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    if (auto parsed = parseISO8601(*text)) return parsed;

    // The whole text as a number of seconds: optional sign, digits, fraction, exponent.
    std::string_view number = *text;
    bool negative = false;
    if (number.front() == '+' || number.front() == '-') {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    if (number.empty() || !(std::isdigit(static_cast<unsigned char>(number.front())) || number.front() == '.')) {
        return std::nullopt;
    }
    double seconds = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
    // The whole remaining text must be the number: "12abc" fails, and so does the out-of-range
    // "1e999".
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(seconds)) return std::nullopt;
    if (negative) seconds = -seconds;
    // A number outside the clock's range (such as milliseconds read as seconds) is no date.
    return timePointFromSeconds(seconds);
}

// MARK: string lists

namespace {

// Printable ASCII that JSON writes as it is: no quote, no backslash.
bool plainJSONText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

} // namespace

// Example: {"a","b"} gives ["a","b"] and an empty list gives "[]" on the fast path. A single text
// with a quote, a backslash, a control byte or a non-ASCII byte sends the whole list to
// nlohmann::json.
std::string encodeStringList(const std::vector<std::string>& list) {
    // The common case (URNs, ids) without building a JSON value; the same bytes.
    if (std::all_of(list.begin(), list.end(), [](const std::string& text) { return plainJSONText(text); })) {
        std::string json = "[";
        for (const auto& text : list) {
            // A size above 1 means something already follows the bracket, so every element after
            // the first gets a comma.
            if (json.size() > 1) json += ',';
            json += '"';
            json += text;
            json += '"';
        }
        json += ']';
        return json;
    }
    try {
        // If dump() throws, every element is dropped, not only the text that failed.
        return nlohmann::json(list).dump();
    } catch (...) {
        return "[]"; // a text that is not valid UTF-8
    }
}

namespace {

// The array as encodeStringList writes plain texts ("[\"a\",\"b\"]"); nullopt for
// any other shape, which the full JSON reader then decides.
std::optional<std::vector<std::string>> decodePlainStringList(std::string_view text) {
    // Elements must be quoted plain texts separated by single commas with no blanks. Because plain
    // texts hold no quote, the next quote always closes the element.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    std::vector<std::string> list;
    std::size_t at = 1;
    if (text.size() == 2) return list;
    for (;;) {
        if (at >= text.size() || text[at] != '"') return std::nullopt;
        std::size_t end = text.find('"', at + 1);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view element = text.substr(at + 1, end - at - 1);
        if (!plainJSONText(element)) return std::nullopt;
        list.emplace_back(element);
        at = end + 1;
        // An element that closes just before the final bracket ends the list. For "[\"a\",]" the
        // loop runs again and fails on the missing quote.
        if (at == text.size() - 1) return list;
        if (text[at] != ',') return std::nullopt;
        ++at;
    }
}

} // namespace

// The fast reader decides plain arrays and the full reader decides the rest. Parsing without
// exceptions turns malformed JSON into a discarded value, which is not an array and so gives an
// empty list. A single non-string element empties the whole result.
std::vector<std::string> decodeStringList(std::optional<std::string_view> text) {
    if (!text) return {};
    if (auto plain = decodePlainStringList(*text)) return std::move(*plain);
    auto value = nlohmann::json::parse(text->begin(), text->end(), nullptr, false);
    if (!value.is_array()) return {};
    std::vector<std::string> list;
    for (const auto& element : value) {
        if (!element.is_string()) return {};
        list.push_back(element.get<std::string>());
    }
    return list;
}

} // namespace ledra::graph
