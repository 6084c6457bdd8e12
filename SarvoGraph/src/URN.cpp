/*
 * Maps the App enum to its keys and reads and writes URNs of the form "sarvo:<app>/<type>/<id>".
 * The constructor passes the id through lowercasedRoot, so description() writes the normalized id
 * rather than the text given. The std::hash specialization combines app key, type and id so URNs
 * can key hash containers.
 */
#include "SarvoGraph/URN.h"

#include "Platform/Text.h"

#include <functional>

namespace ledra::graph {

namespace {
constexpr std::string_view prefix = "sarvo:";
}

std::string_view appKey(App app) {
    switch (app) {
    case App::brena: return "brena";
    case App::vamo: return "vamo";
    case App::ledra: return "ledra";
    case App::core: return "core";
    }
    return "core";
}

std::optional<App> appFromKey(std::string_view key) {
    // Exact, case-sensitive search over allApps; unknown keys give nullopt.
    for (App app : allApps) {
        if (appKey(app) == key) return app;
    }
    return std::nullopt;
}

URN::URN(App app, std::string type, std::string id) : app_(app), type_(std::move(type)), id_(lowercasedRoot(id)) {}

// Example: "sarvo:vamo/task/A1" splits at the first two slashes into app vamo, type task and id
// A1; any later slashes stay in the id. A missing slash, an unknown app, or an empty type or id
// gives nullopt.
std::optional<URN> URN::parse(std::string_view text) {
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    auto firstSlash = text.find('/');
    if (firstSlash == std::string_view::npos) return std::nullopt;
    auto secondSlash = text.find('/', firstSlash + 1);
    if (secondSlash == std::string_view::npos) return std::nullopt;
    auto app = appFromKey(text.substr(0, firstSlash));
    std::string_view type = text.substr(firstSlash + 1, secondSlash - firstSlash - 1);
    std::string_view id = text.substr(secondSlash + 1);
    if (!app || type.empty() || id.empty()) return std::nullopt;
    return URN(*app, std::string(type), std::string(id));
}

std::string URN::description() const {
    std::string text(prefix);
    text += appKey(app_);
    text += '/';
    text += type_;
    text += '/';
    text += id_;
    return text;
}

// Applies the same lowercasedRoot normalization as the constructor, so a directory id matches the
// id held in a URN.
bool sameURNId(std::string_view directoryId, std::string_view urnId) {
    return lowercasedRoot(directoryId) == lowercasedRoot(urnId);
}

} // namespace ledra::graph

// Multiplying by 31 before each addition makes the order of the parts matter.
std::size_t std::hash<ledra::graph::URN>::operator()(const ledra::graph::URN& urn) const noexcept {
    std::size_t h = std::hash<std::string_view>()(ledra::graph::appKey(urn.app()));
    h = h * 31 + std::hash<std::string>()(urn.type());
    h = h * 31 + std::hash<std::string>()(urn.id());
    return h;
}
