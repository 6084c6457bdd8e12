// Suite-wide constants, the location of the suite's shared container, the one
// error type of the suite graph and the date texts of suite JSON.
#pragma once

#include "Platform/Time.h"
#include "SarvoGraph/URN.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ledra::graph {

namespace Sarvo {
inline constexpr const char* appGroupIdentifier = "QF7KX3ZMW8.sarvo";
inline constexpr const char* changeNotificationName = "sarvo.graph.changed";
inline constexpr const char* coreFileName = "core.sqlite";
inline constexpr const char* coreSchemaVersion = "core-v2";
inline constexpr const char* projectionSchemaVersion = "proj-v1";

// The application key followed by ".projection.sqlite".
std::string projectionFileName(App app);
} // namespace Sarvo

// The one error of the suite graph layer; equal when case and value are equal.
class SarvoError : public std::runtime_error {
public:
    enum class Kind { storeUnavailable, eventGap, lockTimeout, containerUnavailable };

    // The writer lock has no lock file (`text` says which).
    static SarvoError storeUnavailable(std::string text);
    // The event log cannot be read without a gap below `minSeq`.
    static SarvoError eventGap(int64_t minSeq);
    // The lock file `lockFileName` (such as "core.lock") was not obtained in time.
    static SarvoError lockTimeout(std::string lockFileName);
    // There is no suite container.
    static SarvoError containerUnavailable();

    Kind kind() const { return kind_; }
    // The text of storeUnavailable and lockTimeout; empty otherwise.
    const std::string& text() const { return text_; }
    // The minSeq of eventGap; 0 otherwise.
    int64_t minSeq() const { return minSeq_; }

    friend bool operator==(const SarvoError& a, const SarvoError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.minSeq_ == b.minSeq_;
    }

private:
    SarvoError(Kind kind, std::string text, int64_t minSeq, const std::string& message);

    Kind kind_;
    std::string text_;
    int64_t minSeq_ = 0;
};

namespace SarvoContainer {
// The process-wide override of the container folder; when set it is the container.
void setOverrideURL(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> overrideURL();

// The override, else $SARVO_CONTAINER when set and not empty (a relative path is
// taken from the working folder), else
// ${XDG_DATA_HOME:-$HOME/.local/share}/QF7KX3ZMW8.sarvo; throws
// SarvoError::containerUnavailable when none can be named. Creates nothing.
std::filesystem::path url();
// url() / "core.sqlite".
std::filesystem::path coreDatabaseURL();
// url() / Sarvo::projectionFileName(app).
std::filesystem::path projectionDatabaseURL(App app);
} // namespace SarvoContainer

namespace SarvoDate {
// "2025-03-04T09:15:00.250Z": UTC, always three fractional digits.
std::string string(TimePoint date);
// ISO 8601 with or without fraction, "Z" or an offset; else the whole text as a
// decimal number of seconds since 1970; else (also for no or empty text) nullopt.
std::optional<TimePoint> date(std::optional<std::string_view> text);
} // namespace SarvoDate

// The list as a compact JSON array of strings; "[]" when it cannot be encoded.
std::string encodeStringList(const std::vector<std::string>& list);
// The strings of a JSON array of strings; the empty list for no text or anything else.
std::vector<std::string> decodeStringList(std::optional<std::string_view> text);

} // namespace ledra::graph
