// The identifier of every suite object: application, type and id, written
// "sarvo:app/type/id".
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ledra::graph {

// The suite's applications; the key of each names its projection file and fills
// the application columns of the suite databases.
enum class App { brena, vamo, ledra, core };

// Every application, in declaration order.
inline constexpr std::array<App, 4> allApps{App::brena, App::vamo, App::ledra, App::core};

// The application key: "brena", "vamo", "ledra" or "core".
std::string_view appKey(App app);

// The application whose key equals `key` exactly, else nullopt.
std::optional<App> appFromKey(std::string_view key);

class URN {
public:
    // Keeps app and type as given and lowercases the id (Unicode, locale-free).
    URN(App app, std::string type, std::string id);

    // "sarvo:" + key + "/" + type + "/" + rest, where type and rest are not empty;
    // the rest (further slashes included) becomes the lowercased id. Else nullopt.
    static std::optional<URN> parse(std::string_view text);

    App app() const { return app_; }
    const std::string& type() const { return type_; }
    const std::string& id() const { return id_; }

    // The text form, nothing escaped.
    std::string description() const;

    friend bool operator==(const URN&, const URN&) = default;

private:
    App app_;
    std::string type_;
    std::string id_;
};

// Whether a directory id and the id of a URN name the same object: URN ids are
// lower-cased, so ids are compared in the URN's lower-cased form.
bool sameURNId(std::string_view directoryId, std::string_view urnId);

} // namespace ledra::graph

template <>
struct std::hash<ledra::graph::URN> {
    std::size_t operator()(const ledra::graph::URN& urn) const noexcept;
};
