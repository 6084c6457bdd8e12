/*
 * Checks how the parts of a template are decoded and found. The tests cover manifest JSON decoding
 * and encoding, the effective value of a template variable, the A4 page constants and loading a
 * bundled template folder with its German error messages. They also cover the search order for the
 * rendering resource bundle and the standard template that ships in the build bundle. writeFile
 * and loadError are helpers the bundle tests share, and loadError runs a load that must fail and
 * hands back the caught error.
 */
#include "Platform/Files.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/PageConfig.h"
#include "Rendering/ResourceBundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace ledra;
namespace fs = std::filesystem;

namespace {

// A manifest with no values member; the first test decodes it twice to compare an empty values map
// with an absent one.
const char* noValuesManifest() { return R"({"name": "a", "version": "1", "engine": 1, "variables": []})"; }

// Carries a duplicated variable key, a null default, a variable without a default, an unknown
// top-level author member and a value for a key that no variable declares.
const char* const fullManifest = R"({
  "name": "Brief", "version": "2.1", "engine": 1, "author": "ignored",
  "variables": [
    {"key": "accent", "type": "color", "label": "Akzent", "default": "#123456"},
    {"key": "accent", "type": "text", "label": "Doppelt", "default": "zweiter"},
    {"key": "footer", "type": "text", "label": "Fußzeile", "default": null},
    {"key": "logo", "type": "image", "label": "Logo"}
  ],
  "values": {"accent": "#ff0000", "unknown": "kept"}
})";

TEST(TemplateManifest, DecodesEncodesAndDropsUnknownKeys) {
    const TemplateManifest manifest = decodeTemplateManifest(fullManifest);
    // Decoding keeps both accent variables in file order, treats the null default like a missing
    // one, keeps the undeclared value and drops author.
    const TemplateManifest expected{
        .name = "Brief",
        .version = "2.1",
        .engine = 1,
        .variables =
            {{.key = "accent", .type = TemplateVariableType::color, .label = "Akzent", .defaultValue = "#123456"},
             {.key = "accent", .type = TemplateVariableType::text, .label = "Doppelt", .defaultValue = "zweiter"},
             {.key = "footer", .type = TemplateVariableType::text, .label = "Fußzeile"},
             {.key = "logo", .type = TemplateVariableType::image, .label = "Logo"}},
        .values = std::map<std::string, std::string>{{"accent", "#ff0000"}, {"unknown", "kept"}},
    };
    EXPECT_EQ(manifest, expected);

    const std::string encoded = encodeTemplateManifest(manifest);
    EXPECT_EQ(encoded.find("author"), std::string::npos);
    EXPECT_EQ(encoded.find("null"), std::string::npos) << "absent default is not written";
    EXPECT_EQ(decodeTemplateManifest(encoded), manifest);
    // The first 32 characters show the encoder's layout: members sorted by name, so engine comes
    // before name, with two-space indentation.
    EXPECT_EQ(encoded.substr(0, 32), "{\n  \"engine\": 1,\n  \"name\": \"Brie");

    // A missing values member and an explicit null both decode to no map, and such a manifest is
    // written back without the member.
    for (const char* noValues : {R"({"name": "a", "version": "1", "engine": 1, "variables": []})",
                                 R"({"name": "a", "version": "1", "engine": 1, "variables": [], "values": null})"}) {
        const TemplateManifest decoded = decodeTemplateManifest(noValues);
        EXPECT_FALSE(decoded.values.has_value());
        EXPECT_EQ(encodeTemplateManifest(decoded).find("values"), std::string::npos);
    }
    TemplateManifest withEmptyValues = decodeTemplateManifest(noValuesManifest());
    withEmptyValues.values = std::map<std::string, std::string>{};
    // Under equality an empty values map is distinct from an absent one.
    EXPECT_NE(withEmptyValues, decodeTemplateManifest(noValuesManifest()));
}

TEST(TemplateManifest, RefusesWrongTypesAndMissingKeys) {
    // One case per rule: engine as a string, no variables, no name, a numeric version, a
    // fractional engine, a type spelled with a capital, a variable without a label, a non-string
    // value, a top-level array and truncated JSON.
    const std::vector<std::string> broken = {
        R"({"name": "a", "version": "1", "engine": "1", "variables": []})",
        R"({"name": "a", "version": "1", "engine": 1})",
        R"({"version": "1", "engine": 1, "variables": []})",
        R"({"name": "a", "version": 1, "engine": 1, "variables": []})",
        R"({"name": "a", "version": "1", "engine": 1.5, "variables": []})",
        R"({"name": "a", "version": "1", "engine": 1, "variables": [{"key": "c", "type": "Color", "label": "C"}]})",
        R"({"name": "a", "version": "1", "engine": 1, "variables": [{"key": "c", "type": "color"}]})",
        R"({"name": "a", "version": "1", "engine": 1, "variables": [], "values": {"a": 1}})",
        R"([])",
        "{",
    };
    for (const auto& text : broken) {
        EXPECT_THROW(decodeTemplateManifest(text), JsonDecodeError) << text;
    }
    // Type names are matched case-sensitively.
    EXPECT_EQ(templateVariableTypeFromRawValue("Color"), std::nullopt);
    EXPECT_EQ(templateVariableTypeFromRawValue("image"), TemplateVariableType::image);
}

TEST(InvoiceTemplate, EffectiveVariableValue) {
    // The brand override for footer is an empty string, which still counts as a value.
    InvoiceTemplate invoiceTemplate{.manifest = decodeTemplateManifest(fullManifest),
                                    .brandOverrides = {{"footer", ""}}};
    EXPECT_EQ(invoiceTemplate.value("footer"), std::optional<std::string>("")) << "an empty override wins";
    EXPECT_EQ(invoiceTemplate.value("accent"), std::optional<std::string>("#123456"))
        << "first variable's default; the manifest's values are not consulted";
    // logo declares no default and has no override, so it has no value; unknown exists only in the
    // manifest's values and is therefore not found either.
    EXPECT_EQ(invoiceTemplate.value("logo"), std::nullopt);
    EXPECT_EQ(invoiceTemplate.value("unknown"), std::nullopt);
}

TEST(PageConfig, A4AndExactComparison) {
    // A4 at 72 points per inch: 210 mm / 25.4 × 72 ≈ 595.276 and 297 mm ≈ 841.89. The CSS width is
    // the same 210 mm at 96 pixels per inch ≈ 793.701.
    EXPECT_EQ(PageConfig::a4.paperWidthPoints, 595.276);
    EXPECT_EQ(PageConfig::a4.paperHeightPoints, 841.89);
    EXPECT_EQ(PageConfig::a4.cssWidthPixels, 793.701);
    EXPECT_EQ(PageConfig::a4.timeout, std::chrono::seconds(30));
    // Equality is exact: one extra millisecond of timeout, or a width off by 0.001 pixel, already
    // makes the configs differ.
    EXPECT_EQ(PageConfig::a4, PageConfig::a4);
    PageConfig other = PageConfig::a4;
    other.timeout += std::chrono::milliseconds(1);
    EXPECT_NE(other, PageConfig::a4);
    other = PageConfig::a4;
    other.cssWidthPixels = 793.7;
    EXPECT_NE(other, PageConfig::a4);
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    writeFileAtomically(path, text);
}

// Expects the load to throw. If it succeeds, the test is marked failed and a placeholder error is
// returned so that callers can go on.
BundledTemplate::LoadError loadError(const fs::path& bundle, std::string_view id) {
    try {
        BundledTemplate::load(bundle, id, {});
    } catch (const BundledTemplate::LoadError& error) {
        return error;
    }
    ADD_FAILURE() << "loaded " << id;
    return BundledTemplate::LoadError(BundledTemplate::LoadError::Kind::templateNotFound, "");
}

TEST(BundledTemplate, ReportsTheFirstFailingStepInGerman) {
    TemporaryDirectory bundle;
    using Kind = BundledTemplate::LoadError::Kind;
    // With an empty bundle even the standard template is not found.
    EXPECT_STREQ(loadError(bundle.path(), "ledra-standard").what(),
                 "Gebündeltes Template 'ledra-standard' nicht im Bundle gefunden.");

    const fs::path folder = bundle.path() / "Templates" / "only-html";
    writeFile(folder / "template.html", "<p>{{invoice.number}}</p>");
    EXPECT_EQ(loadError(bundle.path(), "missing").kind(), Kind::templateNotFound);
    // A parent-folder id is refused like an unknown one, so it never resolves outside Templates.
    EXPECT_EQ(loadError(bundle.path(), "..").kind(), Kind::templateNotFound);
    auto error = loadError(bundle.path(), "only-html");
    // With only template.html present, the first missing file reported is styles.css, so the
    // stylesheet is checked before the manifest.
    EXPECT_EQ(error.kind(), Kind::fileMissing);
    EXPECT_EQ(error.value(), "styles.css");
    EXPECT_STREQ(error.what(), "Template-Datei fehlt: styles.css.");

    writeFile(folder / "styles.css", "p { color: red; }");
    EXPECT_STREQ(loadError(bundle.path(), "only-html").what(), "Template-Datei fehlt: manifest.json.");
    writeFile(folder / "manifest.json", R"({"name": "x"})");
    error = loadError(bundle.path(), "only-html");
    EXPECT_EQ(error.kind(), Kind::manifestDecodeFailed);
    // The decode message embeds the decoder's own text, which value() also returns.
    EXPECT_EQ(std::string(error.what()), "manifest.json konnte nicht dekodiert werden: " + error.value() + ".");

    writeFile(folder / "template.html", "\xff\xfe");
    // Bytes that do not decode as text make template.html count as missing. It is reported ahead
    // of the manifest, which still fails to decode.
    EXPECT_STREQ(loadError(bundle.path(), "only-html").what(), "Template-Datei fehlt: template.html.");

    writeFile(folder / "template.html", "<p/>");
    writeFile(folder / "manifest.json", R"({"name": "x", "version": "1", "engine": 1, "variables": []})");
    // Once all three files are valid the load succeeds, and the given brand overrides are passed
    // through unchanged.
    const InvoiceTemplate loaded = BundledTemplate::load(bundle.path(), "only-html", {{"k", "v"}});
    EXPECT_EQ(loaded.html, "<p/>");
    EXPECT_EQ(loaded.css, "p { color: red; }");
    EXPECT_EQ(loaded.resourcesDir, folder);
    EXPECT_TRUE(loaded.partials.empty());
    EXPECT_EQ(loaded.brandOverrides, (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST(ResourceBundle, LookupOrder) {
    TemporaryDirectory root;
    const fs::path build = root.path() / "build";
    const fs::path installed = root.path() / "usr" / "share" / "ledra-app" / "ledra_Rendering.bundle";
    fs::create_directories(installed);
    fs::create_directories(root.path() / "usr" / "bin");
    const fs::path program = root.path() / "usr" / "bin" / "ledra";
    // The arguments are the override path, the running program and the build folder. Without an
    // override (null and empty alike), a program in usr/bin finds the bundle under
    // usr/share/ledra-app, one level above its own folder.
    EXPECT_EQ(ResourceBundle::locate(nullptr, program, build), installed);
    EXPECT_EQ(ResourceBundle::locate("", program, build), installed);
    // Only the prefix above the program's folder: nothing is searched further up.
    EXPECT_EQ(ResourceBundle::locate(nullptr, root.path() / "usr" / "bin" / "deeper" / "tool", build), std::nullopt);
    // Nor beside the program.
    fs::create_directories(root.path() / "usr" / "bin" / "deeper" / "ledra_Rendering.bundle");
    EXPECT_EQ(ResourceBundle::locate(nullptr, root.path() / "usr" / "bin" / "deeper" / "tool", build), std::nullopt);

    // A program of the build tree reads the build folder's bundle, wherever it lies in it.
    const fs::path built = build / "share" / "ledra-app" / "ledra_Rendering.bundle";
    fs::create_directories(built);
    // Any program below the build folder, here three levels deep, uses build/share/ledra-app
    // instead of searching a prefix.
    EXPECT_EQ(ResourceBundle::locate(nullptr, build / "tests" / "Rendering" / "RenderingTests", build), built);

    // An existing override is returned as given, even though it is just the temporary root folder.
    EXPECT_EQ(ResourceBundle::locate(root.path().c_str(), program, build), root.path()) << "the override wins";
    EXPECT_EQ(ResourceBundle::locate((root.path() / "nope").c_str(), program, build), std::nullopt)
        << "a wrong override is not silently replaced";
    EXPECT_EQ(ResourceBundle::locate(nullptr, fs::path("/nonexistent-ledra/bin/ledra"), build), std::nullopt);

    // A bundle that another account could have changed is not used, not even as the override.
    fs::permissions(root.path() / "usr" / "share", fs::perms::others_write, fs::perm_options::add);
    // Making usr/share writable by others rejects the bundle below it, both when it is found by
    // the search and when it is named as the override.
    EXPECT_EQ(ResourceBundle::locate(nullptr, program, build), std::nullopt);
    EXPECT_EQ(ResourceBundle::locate(installed.c_str(), program, build), std::nullopt);

    // share/ledra is the user's data folder under ~/.local, never the program's.
    fs::create_directories(root.path() / "home" / "share" / "ledra" / "ledra_Rendering.bundle");
    // A program in home/bin would look in home/share/ledra-app; the bundle under share/ledra is
    // not taken.
    EXPECT_EQ(ResourceBundle::locate(nullptr, root.path() / "home" / "bin" / "ledra", build), std::nullopt);
}

TEST(BundledTemplate, StandardTemplateAndFontsShipInTheBuildBundle) {
    const InvoiceTemplate standard = BundledTemplate::loadStandard({});
    // The build's resource bundle supplies the standard template folder, and loadStandard({})
    // brings no brand overrides or partials with it.
    EXPECT_EQ(standard.resourcesDir, ResourceBundle::directory() / "Templates" / "ledra-standard");
    EXPECT_TRUE(standard.brandOverrides.empty());
    EXPECT_TRUE(standard.partials.empty());
    // The page links its stylesheet by a relative href.
    EXPECT_NE(standard.html.find("href=\"styles.css\""), std::string::npos);

    // Every colour and text variable has its default set in the stylesheet.
    for (const auto& variable : standard.manifest.variables) {
        if (variable.type != TemplateVariableType::image) {
            EXPECT_NE(standard.css.find("--" + variable.key + ":"), std::string::npos) << variable.key;
        }
    }

    // Every font the stylesheet loads is a real file in the bundle's Fonts folder.
    const auto fonts = BundledTemplate::fontsDirectory();
    ASSERT_TRUE(fonts.has_value());
    std::size_t position = 0;
    int fontCount = 0;
    // Scans each url("Fonts/ occurrence. Adding 11 skips exactly that prefix, and the file name
    // runs up to the next double quote.
    while ((position = standard.css.find("url(\"Fonts/", position)) != std::string::npos) {
        position += 11;
        const std::string file = standard.css.substr(position, standard.css.find('"', position) - position);
        EXPECT_TRUE(fs::is_regular_file(*fonts / file)) << file;
        // Each font must be larger than 100000 bytes, not merely present.
        EXPECT_GT(fs::file_size(*fonts / file), 100000u) << file;
        ++fontCount;
    }
    EXPECT_GT(fontCount, 0);
}

} // namespace
