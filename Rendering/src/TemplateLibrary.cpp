/*
 * Manages the folder of user invoice templates beside the bundled standard template, which is
 * listed first and can never be saved, renamed or deleted. Ids go through folderFor, which refuses
 * unusable ids and symbolic links before any path is used. Loading reads the page, stylesheet and
 * manifest as bounded regular files and turns each file problem into a LibraryError. Duplicating
 * picks a free folder name from a slug of the display name, copies what it can and removes the new
 * folder if any step throws. Manifests are always written whole and atomically.
 */
#include "Rendering/TemplateLibrary.h"

#include "Platform/Crypto.h"
#include "Platform/Files.h"
#include "Platform/Json.h"
#include "Platform/Text.h"
#include "Rendering/RenderingTexts.h"
#include "Rendering/TemplateFiles.h"
#include "TemplateID.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace ledra {

namespace fs = std::filesystem;
namespace texts = renderingtexts;

namespace {

using Kind = TemplateLibrary::LibraryError::Kind;

// A kind outside the three cases falls through the switch and yields the bare value.
std::string describe(Kind kind, const std::string& value) {
    switch (kind) {
    case Kind::templateNotFound: return texts::libraryTemplateNotFound(value);
    case Kind::readOnly: return texts::libraryReadOnly(value);
    case Kind::ioError: return texts::libraryIOError(value);
    }
    return value;
}

[[noreturn]] void throwFileError(const std::string& operation, const fs::path& path, const std::error_code& error) {
    throw FileError(operation, path, error.value());
}

// Something (file, folder or dangling link) is at the path.
bool existsAt(const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link still counts as present; an error
    // leaves a status that exists() reports as false.
    return fs::exists(fs::symlink_status(path, error));
}

// One file of a template folder: regular files of at most maxTextBytes only, so a FIFO,
// a device or a link never blocks or floods the reader.
struct TemplateFile {
    // missing also covers any FileError that is not a refusal, not only an absent path.
    enum class Problem { none, missing, notRegularFile, tooLarge, notUTF8 };
    std::string bytes;
    Problem problem = Problem::none;
};

TemplateFile refusedFile(TemplateFile::Problem problem) { return {.bytes = {}, .problem = problem}; }

TemplateFile readTemplateFile(const fs::path& path, bool utf8) {
    try {
        // The size limit applies while reading, so an oversized file is refused before its bytes
        // are checked as UTF-8.
        TemplateFile file{.bytes = readRegularFile(path, templatefiles::maxTextBytes), .problem = {}};
        if (utf8 && !isValidUTF8(file.bytes)) {
            return refusedFile(TemplateFile::Problem::notUTF8);
        }
        return file;
    } catch (const RefusedFileError& refused) {
        // Every refusal other than tooLarge is reported as notRegularFile.
        return refusedFile(refused.reason() == RefusedFileError::Reason::tooLarge
                               ? TemplateFile::Problem::tooLarge
                               : TemplateFile::Problem::notRegularFile);
    } catch (const FileError&) {
        return refusedFile(TemplateFile::Problem::missing);
    }
}

// The text of a user template's file, or the library's error naming what is wrong with it.
std::string readUserFile(const fs::path& folder, std::string_view fileName, std::string_view id, bool utf8) {
    TemplateFile file = readTemplateFile(folder / fileName, utf8);
    switch (file.problem) {
    case TemplateFile::Problem::none: return std::move(file.bytes);
    // Breaks out so that the missing-file error is thrown after the switch, which also catches any
    // problem value the switch does not list.
    case TemplateFile::Problem::missing: break;
    case TemplateFile::Problem::notRegularFile:
        throw TemplateLibrary::LibraryError(Kind::ioError, texts::userFileNotRegular(fileName, id));
    case TemplateFile::Problem::tooLarge:
        throw TemplateLibrary::LibraryError(Kind::ioError,
                                            texts::userFileTooLarge(fileName, id, templatefiles::maxTextBytes >> 20));
    case TemplateFile::Problem::notUTF8:
        throw TemplateLibrary::LibraryError(Kind::ioError, texts::userFileNotUTF8(fileName, id));
    }
    throw TemplateLibrary::LibraryError(Kind::ioError, texts::userFileMissing(fileName, id));
}

std::optional<TemplateManifest> readManifest(const fs::path& folder) {
    // Unlike readUserFile, every problem, including a manifest that does not decode, becomes
    // nullopt, so listing and copying go on without a name.
    const TemplateFile file = readTemplateFile(folder / "manifest.json", false);
    if (file.problem != TemplateFile::Problem::none) {
        return std::nullopt;
    }
    try {
        return decodeTemplateManifest(file.bytes);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

void writeManifest(const fs::path& folder, const TemplateManifest& manifest) {
    writeFileAtomically(folder / "manifest.json", encodeTemplateManifest(manifest), 0644);
}

TemplateManifest copiedManifest(const TemplateManifest& source, std::string_view name) {
    // The new name replaces the source's, and values is dropped, so a copy starts without the
    // source's brand overrides.
    return {.name = std::string(name),
            .version = source.version,
            .engine = source.engine,
            .variables = source.variables,
            .values = std::nullopt};
}

// Hyphen and underscore are kept; otherwise only letters, marks and numbers survive, so
// punctuation and symbols vanish from the slug.
bool keptInSlug(char32_t scalar) {
    if (scalar == U'-' || scalar == U'_') {
        return true;
    }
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

std::string uppercased(std::string text) {
    // Each byte goes through unsigned char, so bytes above 127 never reach toupper as negative
    // values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

TemplateLibrary::LibraryError::LibraryError(Kind kind, std::string value)
    : std::runtime_error(describe(kind, value)), kind_(kind), value_(std::move(value)) {}

// Defaults to the application support folder, subfolder ledra/Templates.
TemplateLibrary::TemplateLibrary() : TemplateLibrary(applicationSupportDirectory() / "ledra" / "Templates") {}

TemplateLibrary::TemplateLibrary(fs::path userTemplatesRoot) : userTemplatesRoot_(std::move(userTemplatesRoot)) {}

fs::path TemplateLibrary::folderFor(std::string_view id) const {
    if (!isUsableTemplateID(id)) {
        throw LibraryError(Kind::templateNotFound, std::string(id));
    }
    // A link in the library is no template: its folder lies elsewhere and is not
    // read or written through the library.
    const fs::path folder = userTemplatesRoot_ / id;
    std::error_code error;
    // If is_symlink fails, for example because nothing is at the path, it gives false; a missing
    // folder therefore passes here, and callers check existence themselves.
    if (fs::is_symlink(folder, error)) {
        throw LibraryError(Kind::templateNotFound, std::string(id));
    }
    return folder;
}

std::vector<TemplateLibrary::Entry> TemplateLibrary::list() const {
    std::vector<Entry> entries;
    entries.push_back({.id = std::string(BundledTemplate::standardID),
                       .name = std::string(texts::standardTemplateName),
                       .isReadOnly = true});
    // A root that does not exist yet gives only the standard entry and is not an error.
    if (!existsAt(userTemplatesRoot_)) {
        return entries;
    }
    std::error_code error;
    fs::directory_iterator iterator(userTemplatesRoot_, error);
    if (error) {
        throwFileError("list", userTemplatesRoot_, error);
    }
    std::vector<fs::path> children;
    // increment(error) reports failures through error instead of throwing; the loop stops at the
    // first one, and the check after the loop turns it into a FileError.
    for (auto end = fs::directory_iterator(); iterator != end; iterator.increment(error)) {
        if (error) {
            break;
        }
        const std::string name = iterator->path().filename().string();
        // Hidden names, such as those starting with a dot, are never offered as templates.
        if (!name.starts_with('.')) {
            children.push_back(iterator->path());
        }
    }
    if (error) {
        throwFileError("list", userTemplatesRoot_, error);
    }
    // Sorting by NFC-normalised name gives a stable order that does not depend on the order the
    // directory yields or on the Unicode form of a name.
    stableSortByNFC(children, [](const fs::path& path) { return path.filename().string(); });
    for (const fs::path& child : children) {
        // A child counts only if it is a real folder and something is at its manifest.json; a
        // manifest that will not decode still lists, with the folder name shown as its display
        // name.
        if (!templatefiles::isRealFolder(child) || !existsAt(child / "manifest.json")) {
            continue;
        }
        const std::string id = child.filename().string();
        const auto manifest = readManifest(child);
        entries.push_back({.id = id, .name = manifest ? manifest->name : id, .isReadOnly = false, .directory = child});
    }
    return entries;
}

InvoiceTemplate TemplateLibrary::loadUserTemplate(const fs::path& directory, std::string_view id) const {
    if (!existsAt(directory)) {
        throw LibraryError(Kind::templateNotFound, std::string(id));
    }
    InvoiceTemplate loaded;
    // All three files are read before the manifest is decoded, so a file problem is reported
    // before a JSON error.
    std::string html = readUserFile(directory, "template.html", id, true);
    std::string css = readUserFile(directory, "styles.css", id, true);
    const std::string manifestBytes = readUserFile(directory, "manifest.json", id, false);
    try {
        loaded.manifest = decodeTemplateManifest(manifestBytes);
    } catch (const TooManyTemplateVariablesError& refused) {
        throw LibraryError(Kind::ioError, texts::userManifestRefused(id, refused.what()));
    } catch (const JsonDecodeError&) {
        throw LibraryError(Kind::ioError, texts::userManifestUndecodable(id));
    }
    loaded.html = std::move(html);
    loaded.css = std::move(css);
    loaded.resourcesDir = directory;
    // A manifest without values gives an empty override map.
    loaded.brandOverrides = loaded.manifest.values.value_or(std::map<std::string, std::string>{});
    return loaded;
}

InvoiceTemplate TemplateLibrary::load(std::string_view id) const {
    if (id == BundledTemplate::standardID) {
        return BundledTemplate::load(BundledTemplate::standardID, {});
    }
    return loadUserTemplate(folderFor(id), id);
}

InvoiceTemplate TemplateLibrary::resolve(const std::optional<std::string>& templateID,
                                         const std::optional<std::string>& defaultID) const {
    // Tries the explicit id, then the default, skipping empty ones; for example, a deleted
    // templateID with a valid defaultID loads the default.
    for (const auto* candidate : {&templateID, &defaultID}) {
        if (!candidate->has_value()) {
            continue;
        }
        try {
            return load(**candidate);
        } catch (const std::exception&) {
            // A missing or broken template falls back to the next candidate.
        }
    }
    // Reached when neither candidate is set or loadable, so resolve gives the standard template
    // instead of throwing a library error.
    return BundledTemplate::load(BundledTemplate::standardID, {});
}

std::string TemplateLibrary::slug(std::string_view name) {
    std::string kept;
    // The name is lowercased first, and spaces become hyphens before the filter, so "My Invoice!"
    // gives "my-invoice".
    for (char32_t scalar : decodeUTF8(lowercasedRoot(name))) {
        if (scalar == U' ') {
            scalar = U'-';
        }
        if (keptInSlug(scalar)) {
            appendUTF8(kept, scalar);
        }
    }
    const std::vector<std::size_t> boundaries = graphemeBoundaries(kept);
    constexpr std::size_t maxCharacters = 64;
    // The boundaries are read as including both ends, so size minus one counts grapheme clusters;
    // with 70 clusters, the text is cut at boundaries[64], right after the 64th, so no cluster is
    // split.
    if (boundaries.size() - 1 > maxCharacters) {
        kept.resize(boundaries[maxCharacters]);
    }
    // A name with nothing kept, such as "!!!", gets the fallback slug.
    if (kept.empty()) {
        return std::string(texts::fallbackSlug);
    }
    return kept;
}

fs::path TemplateLibrary::uniqueDirectory(const std::string& slug) const {
    const fs::path plain = userTemplatesRoot_ / slug;
    if (!existsAt(plain)) {
        return plain;
    }
    // For example, "report" is tried first, then "report-2", "report-3" and so on up to
    // "report-999"; after that an uppercased random UUID is appended.
    for (int suffix = 2; suffix <= 999; ++suffix) {
        const fs::path candidate = userTemplatesRoot_ / (slug + "-" + std::to_string(suffix));
        if (!existsAt(candidate)) {
            return candidate;
        }
    }
    return userTemplatesRoot_ / (slug + "-" + uppercased(randomUUID()));
}

std::string TemplateLibrary::duplicate(std::string_view id, std::string_view name) const {
    const bool fromStandard = id == BundledTemplate::standardID;
    std::optional<InvoiceTemplate> standard;
    fs::path source;
    if (fromStandard) {
        // The standard is loaded before any folder is created, so a failing load leaves nothing
        // behind.
        standard = BundledTemplate::load(BundledTemplate::standardID, {});
    } else {
        source = folderFor(id);
        if (!existsAt(source)) {
            throw LibraryError(Kind::templateNotFound, std::string(id));
        }
    }

    const fs::path target = uniqueDirectory(slug(name));
    // The target folder is created here, so any failure after this point must remove it again.
    createPrivateDirectories(target);
    try {
        if (fromStandard) {
            writeFileAtomically(target / "template.html", standard->html, 0644);
            writeFileAtomically(target / "styles.css", standard->css, 0644);
            writeManifest(target, copiedManifest(standard->manifest, name));
        } else {
            // Page and stylesheet as they are, when they are regular files; anything
            // else in their place is left out like a missing file.
            for (const char* file : {"template.html", "styles.css"}) {
                const TemplateFile copied = readTemplateFile(source / file, false);
                if (copied.problem == TemplateFile::Problem::none) {
                    writeFileAtomically(target / file, copied.bytes, 0644);
                }
            }
            if (const auto manifest = readManifest(source)) {
                writeManifest(target, copiedManifest(*manifest, name));
            }
            // Assets are copied for user templates only; the standard template's resources are not
            // copied.
            templatefiles::copyResources(source / "assets", target / "assets");
        }
    } catch (...) {
        std::error_code ignored;
        // Removal errors are ignored so that the original exception is the one the caller sees.
        fs::remove_all(target, ignored);
        throw;
    }
    // The folder name is the new template's id, and it can differ from the slug by a numeric or
    // UUID suffix.
    return target.filename().string();
}

void TemplateLibrary::save(std::string_view id, std::string_view html, std::string_view css,
                           const TemplateManifest& manifest) const {
    if (id == BundledTemplate::standardID) {
        throw LibraryError(Kind::readOnly, std::string(id));
    }
    const fs::path folder = folderFor(id);
    // Creates the folder when the id is new, so save also creates templates; each file is written
    // atomically on its own, but the three writes are not atomic as a group.
    createPrivateDirectories(folder);
    writeFileAtomically(folder / "template.html", html, 0644);
    writeFileAtomically(folder / "styles.css", css, 0644);
    writeManifest(folder, manifest);
}

void TemplateLibrary::rename(std::string_view id, std::string_view newName) const {
    if (id == BundledTemplate::standardID) {
        throw LibraryError(Kind::readOnly, std::string(id));
    }
    const fs::path folder = folderFor(id);
    // Renaming needs a manifest that reads and decodes; otherwise the template is reported as not
    // found.
    auto manifest = readManifest(folder);
    if (!manifest) {
        throw LibraryError(Kind::templateNotFound, std::string(id));
    }
    manifest->name = std::string(newName);
    writeManifest(folder, *manifest);
}

void TemplateLibrary::deleteTemplate(std::string_view id) const {
    if (id == BundledTemplate::standardID) {
        throw LibraryError(Kind::readOnly, std::string(id));
    }
    // folderFor has already refused links, so remove_all never deletes the folder a library link
    // points to.
    const fs::path folder = folderFor(id);
    if (!existsAt(folder)) {
        throw LibraryError(Kind::templateNotFound, std::string(id));
    }
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) {
        throwFileError("remove", folder, error);
    }
}

} // namespace ledra
