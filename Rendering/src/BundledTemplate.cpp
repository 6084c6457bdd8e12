#include "Rendering/BundledTemplate.h"

#include "Platform/Files.h"
#include "Platform/Json.h"
#include "Platform/Text.h"
#include "Rendering/RenderingTexts.h"
#include "Rendering/ResourceBundle.h"
#include "TemplateID.h"

#include <system_error>

namespace ledra {

namespace fs = std::filesystem;

namespace {

std::string describe(BundledTemplate::LoadError::Kind kind, const std::string& value) {
    switch (kind) {
    case BundledTemplate::LoadError::Kind::templateNotFound: return renderingtexts::bundledTemplateNotFound(value);
    case BundledTemplate::LoadError::Kind::fileMissing: return renderingtexts::templateFileMissing(value);
    case BundledTemplate::LoadError::Kind::manifestDecodeFailed: return renderingtexts::manifestDecodeFailed(value);
    }
    return value;
}

// The file as bytes, or none when it cannot be read.
std::optional<std::string> readBytes(const fs::path& path) {
    try {
        return readFile(path);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

std::string readText(const fs::path& folder, std::string_view fileName) {
    auto bytes = readBytes(folder / fileName);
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
    if (!fs::exists(templates, error)) {
        throw LoadError(LoadError::Kind::templateNotFound, std::string(id));
    }
    const fs::path folder = templates / id;
    if (!isUsableTemplateID(id) || !fs::exists(folder, error)) {
        throw LoadError(LoadError::Kind::templateNotFound, std::string(id));
    }
    InvoiceTemplate loaded;
    loaded.html = readText(folder, "template.html");
    loaded.css = readText(folder, "styles.css");
    auto manifestBytes = readBytes(folder / "manifest.json");
    if (!manifestBytes) {
        throw LoadError(LoadError::Kind::fileMissing, "manifest.json");
    }
    try {
        loaded.manifest = decodeTemplateManifest(*manifestBytes);
    } catch (const JsonDecodeError& decodeError) {
        throw LoadError(LoadError::Kind::manifestDecodeFailed, decodeError.what());
    }
    loaded.resourcesDir = folder;
    loaded.brandOverrides = std::move(brandOverrides);
    return loaded;
}

InvoiceTemplate BundledTemplate::load(std::string_view id, std::map<std::string, std::string> brandOverrides) {
    return load(ResourceBundle::directory(), id, std::move(brandOverrides));
}

InvoiceTemplate BundledTemplate::loadStandard(std::map<std::string, std::string> brandOverrides) {
    return load(standardID, std::move(brandOverrides));
}

std::optional<fs::path> BundledTemplate::fontsDirectory() { return ResourceBundle::resource("Fonts"); }

} // namespace ledra
