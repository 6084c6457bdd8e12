#pragma once

// The read-only built-in templates of the resource bundle.

#include "Rendering/InvoiceTemplate.h"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ledra {

class BundledTemplate {
public:
    // The id of the built-in standard template.
    static constexpr std::string_view standardID = "ledra-standard";

    // what() is the German description of the case.
    class LoadError : public std::runtime_error {
    public:
        enum class Kind {
            templateNotFound,    // value: the requested id
            fileMissing,         // value: "template.html", "styles.css" or "manifest.json"
            manifestDecodeFailed // value: the decoder's error text
        };
        LoadError(Kind kind, std::string value);
        Kind kind() const { return kind_; }
        const std::string& value() const { return value_; }

    private:
        Kind kind_;
        std::string value_;
    };

    BundledTemplate() = delete;

    // Reads "Templates/<id>/" of the resource bundle afresh on every call: the page and
    // the stylesheet as UTF-8, then the manifest; resourcesDir is the template's folder,
    // partials are empty, brandOverrides are the given map. Throws LoadError, and
    // ResourceBundle::NotFound (logged) for a file that another account may have changed
    // or that is no regular file (Platform/ProgramFiles.h); such a file is never opened.
    static InvoiceTemplate load(std::string_view id, std::map<std::string, std::string> brandOverrides);
    static InvoiceTemplate loadStandard(std::map<std::string, std::string> brandOverrides);

    // The same from an explicit bundle folder (what load() does with ResourceBundle::directory()).
    static InvoiceTemplate load(const std::filesystem::path& bundleDirectory, std::string_view id,
                                std::map<std::string, std::string> brandOverrides);

    // The bundle's "Fonts" folder, or none when the bundle has none. Throws
    // ResourceBundle::NotFound (logged) when the folder or a font in it (or a link's
    // target) may have been changed by another account, or is no regular file.
    static std::optional<std::filesystem::path> fontsDirectory();
};

} // namespace ledra
