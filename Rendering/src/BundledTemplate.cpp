/*
 * Loads a built-in invoice template from "Templates/<id>" in the resource bundle. The result holds
 * its HTML, CSS and decoded JSON manifest, plus the folder path and the caller's brand overrides.
 * A folder or file that another account may have changed is logged and surfaces as
 * ResourceBundle::NotFound. Missing, unreadable or undecodable files raise LoadError with a kind.
 * The bundle's Fonts folder is handed out under the same folder check.
 */
#include "Rendering/BundledTemplate.h"

#include "Platform/Files.h"
#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Platform/ProgramFiles.h"
#include "Platform/Text.h"
#include "Rendering/RenderingTexts.h"
#include "Rendering/ResourceBundle.h"
#include "Rendering/TemplateFiles.h"
#include "TemplateID.h"

#include <system_error>

namespace ledra {

namespace fs = std::filesystem;

namespace {

// Builds the user message from the kind; a kind value outside the switch returns `value`
// unchanged.
std::string describe(BundledTemplate::LoadError::Kind kind, const std::string& value) {
    switch (kind) {
    case BundledTemplate::LoadError::Kind::templateNotFound: return renderingtexts::bundledTemplateNotFound(value);
    case BundledTemplate::LoadError::Kind::fileMissing: return renderingtexts::templateFileMissing(value);
    case BundledTemplate::LoadError::Kind::manifestDecodeFailed: return renderingtexts::manifestDecodeFailed(value);
    }
    return value;
}

// The file as bytes, or none when it is missing or cannot be read. A file that another
// account may have changed, or that is no regular file, is never opened: the bundle
// counts as missing, and the log says why.
std::optional<std::string> readBytes(const fs::path& path) {
    try {
        // Reads at most templatefiles::maxTextBytes.
        return readProgramFile(path, templatefiles::maxTextBytes);
    } catch (const ProgramFileRefused& refused) {
        writeSystemLog(LogLevel::error, "ledra: not using the resource bundle's file " + path.string() + ": "
                                            + refused.what());
        throw ResourceBundle::NotFound(renderingtexts::resourceBundleMissing(path.string()));
    } catch (const FileError&) {
        return std::nullopt;
    }
}

std::string readText(const fs::path& folder, std::string_view fileName) {
    auto bytes = readBytes(folder / fileName);
    // Text that is not valid UTF-8 is reported the same way as a missing file, naming only the
    // file.
    if (!bytes || !isValidUTF8(*bytes)) {
        throw BundledTemplate::LoadError(BundledTemplate::LoadError::Kind::fileMissing, std::string(fileName));
    }
    return *bytes;
}

} // namespace

BundledTemplate::LoadError::LoadError(Kind kind, std::string value)
    : std::runtime_error(describe(kind, value)), kind_(kind), value_(std::move(value)) {}

InvoiceTemplate BundledTemplate::load(const fs::path& bundleDirectory, std::string_view id,
                                      std::map<std::string, std::string> brandOverrides) {
    std::error_code error;
    const fs::path templates = bundleDirectory / "Templates";
    // The error_code form of exists reports a failed check as false, so that case also counts as
    // no template.
    if (!fs::exists(templates, error)) {
        throw LoadError(LoadError::Kind::templateNotFound, std::string(id));
    }
    const fs::path folder = templates / id;
    // The id is checked before the file system is touched, so an unusable id is never joined into
    // a path that gets tested.
    if (!isUsableTemplateID(id) || !fs::exists(folder, error)) {
        throw LoadError(LoadError::Kind::templateNotFound, std::string(id));
    }
    // Everything in the template's folder, not only what is read now: its fonts and
    // images reach the page too.
    if (const std::optional<std::string> refusal = programFolderRefusal(folder)) {
        writeSystemLog(LogLevel::error, "ledra: not using the built-in template " + folder.string() + ": " + *refusal);
        throw ResourceBundle::NotFound(renderingtexts::resourceBundleMissing(folder.string()));
    }
    InvoiceTemplate loaded;
    loaded.html = readText(folder, "template.html");
    loaded.css = readText(folder, "styles.css");
    auto manifestBytes = readBytes(folder / "manifest.json");
    if (!manifestBytes) {
        // A manifest that cannot be read is reported as fileMissing, without the UTF-8 check used
        // for the HTML and CSS.
        throw LoadError(LoadError::Kind::fileMissing, "manifest.json");
    }
    try {
        loaded.manifest = decodeTemplateManifest(*manifestBytes);
    } catch (const JsonDecodeError& decodeError) {
        // The decoder's own message becomes the error's value.
        throw LoadError(LoadError::Kind::manifestDecodeFailed, decodeError.what());
    }
    // Later steps look for "Fonts" and other resources under this folder.
    loaded.resourcesDir = folder;
    loaded.brandOverrides = std::move(brandOverrides);
    return loaded;
}

InvoiceTemplate BundledTemplate::load(std::string_view id, std::map<std::string, std::string> brandOverrides) {
    // Uses the bundle that ResourceBundle::directory() finds, which throws NotFound when there is
    // none.
    return load(ResourceBundle::directory(), id, std::move(brandOverrides));
}

InvoiceTemplate BundledTemplate::loadStandard(std::map<std::string, std::string> brandOverrides) {
    return load(standardID, std::move(brandOverrides));
}

// Returns none when the bundle or its Fonts entry is absent, because resource() turns NotFound
// into none. Returns NotFound only when the folder exists but is refused.
std::optional<fs::path> BundledTemplate::fontsDirectory() {
    std::optional<fs::path> fonts = ResourceBundle::resource("Fonts");
    if (!fonts) return fonts;
    if (const std::optional<std::string> refusal = programFolderRefusal(*fonts)) {
        writeSystemLog(LogLevel::error, "ledra: not using the resource bundle's fonts " + fonts->string() + ": "
                                            + *refusal);
        throw ResourceBundle::NotFound(renderingtexts::resourceBundleMissing(fonts->string()));
    }
    return fonts;
}

} // namespace ledra
