#pragma once

// The invoice templates the user can choose from: the read-only built-in template
// and the user's own templates, one folder each below userTemplatesRoot, named by
// the template id. No cache: every operation works on the folders directly.
//
// A template id names exactly one folder below the root: the empty id, ".", "..",
// and ids holding "/" or NUL are refused as templateNotFound by every operation, and so
// is an id whose folder is a link: a template folder lies inside the library.
// Of a template folder only regular files and real folders are read or copied
// (TemplateFiles.h): links, FIFOs and devices are never opened.
// File-system failures throw FileError; BundledTemplate::LoadError passes through.

#include "Rendering/BundledTemplate.h"
#include "Rendering/InvoiceTemplate.h"
#include "Rendering/TemplateManifest.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

class TemplateLibrary {
public:
    struct Entry {
        std::string id;
        // The manifest's name; the folder name when the manifest cannot be read;
        // "Ledra Standard" for the built-in template.
        std::string name;
        bool isReadOnly = false;
        // The user template's folder; none for the built-in template.
        std::optional<std::filesystem::path> directory = std::nullopt;

        friend bool operator==(const Entry& a, const Entry& b) = default;
    };

    // what() is the German description of the case.
    class LibraryError : public std::runtime_error {
    public:
        enum class Kind {
            templateNotFound, // value: the template id
            readOnly,         // value: the template id
            ioError,          // value: the message
        };
        LibraryError(Kind kind, std::string value);
        Kind kind() const { return kind_; }
        const std::string& value() const { return value_; }

    private:
        Kind kind_;
        std::string value_;
    };

    // Root ${XDG_DATA_HOME:-$HOME/.local/share}/ledra/Templates (FileError when neither
    // is set). Creating a library creates no folder.
    TemplateLibrary();
    explicit TemplateLibrary(std::filesystem::path userTemplatesRoot);

    const std::filesystem::path& userTemplatesRoot() const { return userTemplatesRoot_; }

    // The built-in entry, then every non-hidden folder holding "manifest.json", by
    // folder name in Unicode scalar order. Fails only when the root cannot be listed.
    std::vector<Entry> list() const;

    // The built-in template (empty overrides) or the user template of that id. A page,
    // stylesheet or manifest that is missing, no regular file, larger than 8 MiB or (page
    // and stylesheet) not UTF-8 fails with an ioError that says which.
    InvoiceTemplate load(std::string_view id) const;

    // The first of the invoice's and the default template that loads, else the
    // built-in template; throws only when the built-in template cannot be loaded.
    InvoiceTemplate resolve(const std::optional<std::string>& templateID,
                            const std::optional<std::string>& defaultID) const;

    // Copies a template into a new folder named after `name` (lower case, blanks as
    // "-", only letters, marks, digits, "-" and "_", at most 64 characters; "vorlage"
    // when nothing is left; "-2" … "-999" or a UUID appended while taken), with a
    // manifest carrying the new name and no values, and the regular files of "assets"
    // (links and special files left out). Returns the new id. On failure the new
    // folder is removed again.
    std::string duplicate(std::string_view id, std::string_view name) const;

    // Writes page, stylesheet and manifest (each atomically), creating the folder.
    void save(std::string_view id, std::string_view html, std::string_view css, const TemplateManifest& manifest) const;

    // Rewrites the manifest with the new name; the id stays.
    void rename(std::string_view id, std::string_view newName) const;

    // Removes the template's folder with everything in it.
    void deleteTemplate(std::string_view id) const;

    // The folder-name stem for a template name (before any "-2" suffix).
    static std::string slug(std::string_view name);

private:
    InvoiceTemplate loadUserTemplate(const std::filesystem::path& directory, std::string_view id) const;
    std::filesystem::path uniqueDirectory(const std::string& slug) const;
    std::filesystem::path folderFor(std::string_view id) const;

    std::filesystem::path userTemplatesRoot_;
};

} // namespace ledra
