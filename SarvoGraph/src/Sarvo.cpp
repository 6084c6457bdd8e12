#include "SarvoGraph/Sarvo.h"

#include "Platform/Files.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace ledra::graph {

namespace fs = std::filesystem;

std::string Sarvo::projectionFileName(App app) { return std::string(appKey(app)) + ".projection.sqlite"; }

// MARK: SarvoError

namespace {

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
std::mutex overrideMutex;
std::optional<fs::path> overrideFolder;
} // namespace

void SarvoContainer::setOverrideURL(std::optional<fs::path> folder) {
    std::lock_guard lock(overrideMutex);
    overrideFolder = std::move(folder);
}

std::optional<fs::path> SarvoContainer::overrideURL() {
    std::lock_guard lock(overrideMutex);
    return overrideFolder;
}

fs::path SarvoContainer::url() {
    if (auto folder = overrideURL()) return *folder;
    const char* configured = std::getenv("SARVO_CONTAINER");
    if (configured && configured[0] != '\0') {
        // A relative folder names one below the working folder, never the default.
        std::error_code error;
        fs::path folder = fs::absolute(fs::path(configured), error);
        if (error) throw SarvoError::containerUnavailable();
        return folder.lexically_normal();
    }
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
    text[10] = 'T';
    text += 'Z';
    return text;
}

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
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(seconds)) return std::nullopt;
    if (negative) seconds = -seconds;
    // A number outside the clock's range (such as milliseconds read as seconds) is no date.
    return timePointFromSeconds(seconds);
}

// MARK: string lists

std::string encodeStringList(const std::vector<std::string>& list) {
    try {
        return nlohmann::json(list).dump();
    } catch (...) {
        return "[]"; // a text that is not valid UTF-8
    }
}

std::vector<std::string> decodeStringList(std::optional<std::string_view> text) {
    if (!text) return {};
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
