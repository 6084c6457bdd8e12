/*
 * Exercises the template library, which keeps user templates as folders under a root inside the
 * data folder, alongside the read-only built-in ledra-standard. The fixture gives each test a
 * temporary data folder, with root at ledra/Templates inside it. Helpers write a complete template
 * (page, stylesheet, and a manifest with one accent colour variable and an author member) and
 * catch the expected LibraryError. The tests cover listing order, loading and its German error
 * texts, fallback resolution, duplication with slug naming, and save, rename and delete. They also
 * cover the refusal of ids, links, pipes, devices, oversized files and non-UTF-8 files that would
 * lead outside a template folder.
 */
#include "Platform/Files.h"
#include "Rendering/ResourceBundle.h"
#include "Rendering/TemplateFiles.h"
#include "Rendering/TemplateLibrary.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace ledra;
namespace fs = std::filesystem;

namespace {

using LibraryKind = TemplateLibrary::LibraryError::Kind;

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    writeFileAtomically(path, text);
}

// Builds manifest text by concatenation. Name and values are inserted raw, so values must already
// be the text of a JSON object, and an empty values string leaves the member out.
std::string manifestJSON(const std::string& name, const std::string& values = "") {
    return R"({"name": ")" + name + R"(", "version": "3", "engine": 1, "author": "x",
               "variables": [{"key": "accent", "type": "color", "label": "Akzent", "default": "#000"}])"
           + (values.empty() ? "" : ", \"values\": " + values) + "}";
}

void writeTemplate(const fs::path& folder, const std::string& name, const std::string& values = "") {
    writeFile(folder / "template.html", "<p>" + name + "</p>");
    writeFile(folder / "styles.css", "p {}");
    writeFile(folder / "manifest.json", manifestJSON(name, values));
}

// Runs the operation and returns the LibraryError it throws. If nothing is thrown, the test fails
// and a placeholder ioError comes back.
template <class F>
TemplateLibrary::LibraryError libraryError(F&& operation) {
    try {
        operation();
    } catch (const TemplateLibrary::LibraryError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a LibraryError";
    return TemplateLibrary::LibraryError(LibraryKind::ioError, "none");
}

std::vector<std::string> ids(const std::vector<TemplateLibrary::Entry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries) {
        result.push_back(entry.id);
    }
    return result;
}

// Directory iteration order is unspecified, so the names are sorted before they are compared.
std::vector<std::string> folderContents(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& child : fs::directory_iterator(folder)) {
        names.push_back(child.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class TemplateLibraryTest : public ::testing::Test {
protected:
    TemporaryDirectory data;
    // Members are initialised in declaration order, so data exists before root is derived from it,
    // and root exists before the library is built on it.
    fs::path root = data.path() / "ledra" / "Templates";
    TemplateLibrary library{root};
};

TEST_F(TemplateLibraryTest, ListsBuiltInFirstThenUserFoldersInScalarOrder) {
    const TemplateLibrary::Entry builtIn{.id = "ledra-standard", .name = "Ledra Standard", .isReadOnly = true};
    // The built-in entry is listed even while the user root does not exist.
    EXPECT_EQ(library.list(), std::vector<TemplateLibrary::Entry>{builtIn});
    EXPECT_FALSE(fs::exists(root)) << "listing creates nothing";

    // Of these seven entries, the dot folder, the plain file and the folder without a manifest
    // must stay out of the list.
    writeTemplate(root / "alpha", "Alpha");
    writeTemplate(root / "Zeta", "Zeta-Vorlage");
    writeTemplate(root / "Beta", "Beta");
    writeTemplate(root / ".hidden", "Versteckt");
    writeFile(root / "plain-file", "x");
    fs::create_directories(root / "no-manifest");
    writeFile(root / "broken" / "manifest.json", "{\"name\": 1}");

    const auto entries = library.list();
    // User entries sort by code point, so uppercase Beta and Zeta come before lowercase alpha, and
    // broken comes last. The id is the folder name, while the name comes from the manifest.
    EXPECT_EQ(ids(entries), (std::vector<std::string>{"ledra-standard", "Beta", "Zeta", "alpha", "broken"}));
    EXPECT_EQ(entries[2].name, "Zeta-Vorlage");
    EXPECT_EQ(entries[2].directory, root / "Zeta");
    EXPECT_FALSE(entries[2].isReadOnly);
    EXPECT_EQ(entries[4].name, "broken") << "undecodable manifest: listed under its folder name";
}

TEST_F(TemplateLibraryTest, LoadsUserTemplatesWithTheirValuesAndReportsBrokenOnes) {
    // Every member of the manifest's values becomes a brand override, including extra, which no
    // variable declares.
    writeTemplate(root / "mine", "Meine", R"({"accent": "#f00", "extra": "x"})");
    const InvoiceTemplate mine = library.load("mine");
    EXPECT_EQ(mine.html, "<p>Meine</p>");
    EXPECT_EQ(mine.resourcesDir, root / "mine");
    EXPECT_EQ(mine.brandOverrides, (std::map<std::string, std::string>{{"accent", "#f00"}, {"extra", "x"}}));
    EXPECT_TRUE(mine.partials.empty());

    const InvoiceTemplate standard = library.load("ledra-standard");
    EXPECT_TRUE(standard.brandOverrides.empty());
    EXPECT_EQ(standard.resourcesDir, ResourceBundle::directory() / "Templates" / "ledra-standard");

    auto error = libraryError([&] { library.load("gone"); });
    EXPECT_EQ(error.kind(), LibraryKind::templateNotFound);
    EXPECT_STREQ(error.what(), "Template 'gone' nicht gefunden.");

    fs::remove(root / "mine" / "styles.css");
    // Errors name the first failing file. After styles.css is restored, the empty manifest object
    // fails to decode; once template.html is removed as well, it is reported ahead of that broken
    // manifest.
    EXPECT_STREQ(libraryError([&] { library.load("mine"); }).what(), "I/O-Fehler: styles.css fehlt in 'mine'.");
    writeFile(root / "mine" / "styles.css", "");
    writeFile(root / "mine" / "manifest.json", "{}");
    EXPECT_STREQ(libraryError([&] { library.load("mine"); }).what(),
                 "I/O-Fehler: manifest.json in 'mine' konnte nicht dekodiert werden.");
    fs::remove(root / "mine" / "template.html");
    EXPECT_STREQ(libraryError([&] { library.load("mine"); }).what(), "I/O-Fehler: template.html fehlt in 'mine'.");
}

TEST_F(TemplateLibraryTest, ResolveFallsBackToTheDefaultAndThenTheBuiltInTemplate) {
    writeTemplate(root / "default", "Standardwahl");
    writeFile(root / "broken" / "manifest.json", "kaputt");
    // resolve takes the invoice's template id and the default id, either of which may be absent;
    // the lambda reads the manifest name of the template it picks.
    const auto resolvedName = [&](std::optional<std::string> invoiceID, std::optional<std::string> defaultID) {
        return library.resolve(invoiceID, defaultID).manifest.name;
    };
    const std::string builtInName = BundledTemplate::loadStandard({}).manifest.name;

    EXPECT_EQ(resolvedName(std::nullopt, std::nullopt), builtInName);
    // An invoice id that fails to load falls through to the default, and when both fail the
    // built-in is used.
    EXPECT_EQ(resolvedName("broken", "default"), "Standardwahl");
    EXPECT_EQ(resolvedName("gone", "also-gone"), builtInName);
    EXPECT_EQ(resolvedName("ledra-standard", "default"), builtInName);
    EXPECT_EQ(resolvedName(std::nullopt, "default"), "Standardwahl");

    // A stored template id whose folder was deleted later.
    library.deleteTemplate("default");
    // After the delete, both the stored invoice id and the default id name a missing folder, so
    // the built-in is used.
    EXPECT_EQ(resolvedName("default", "default"), builtInName);
}

TEST_F(TemplateLibraryTest, DuplicatesTheBuiltInTemplateUnderFreeSlugs) {
    // The copy's folder is the slug of the new name, and each further duplicate appends -2, -3 and
    // so on, taking the first free name.
    EXPECT_EQ(library.duplicate("ledra-standard", "Ledra Standard (Kopie)"), "ledra-standard-kopie");
    EXPECT_EQ(library.duplicate("ledra-standard", "Ledra Standard (Kopie)"), "ledra-standard-kopie-2");
    writeFile(root / "ledra-standard-kopie-3", "a plain file takes the name too");
    // A plain file named -3 occupies that slot, so the third copy skips to -4.
    EXPECT_EQ(library.duplicate("ledra-standard", "Ledra Standard (Kopie)"), "ledra-standard-kopie-4");

    const fs::path copy = root / "ledra-standard-kopie";
    EXPECT_EQ(folderContents(copy), (std::vector<std::string>{"manifest.json", "styles.css", "template.html"}));
    const InvoiceTemplate standard = BundledTemplate::loadStandard({});
    const InvoiceTemplate loaded = library.load("ledra-standard-kopie");
    EXPECT_EQ(loaded.html, standard.html);
    EXPECT_EQ(loaded.css, standard.css);
    // The copy's manifest carries the new name with the source's version, engine and variables,
    // and has no values member.
    EXPECT_EQ(loaded.manifest, (TemplateManifest{.name = "Ledra Standard (Kopie)",
                                                 .version = standard.manifest.version,
                                                 .engine = standard.manifest.engine,
                                                 .variables = standard.manifest.variables}));
    EXPECT_EQ(readFile(copy / "manifest.json").find("values"), std::string::npos);
}

TEST_F(TemplateLibraryTest, DuplicatesUserTemplatesWithAssetsButWithoutValuesOrFonts) {
    writeTemplate(root / "source", "Quelle", R"({"accent": "#f00"})");
    writeFile(root / "source" / "assets" / "img" / "logo.svg", "<svg/>");
    writeFile(root / "source" / "Fonts" / "x.ttf", "font");

    // The slug drops the ampersand and turns each of the four spaces into a hyphen, giving two
    // hyphens on either side of the middle word.
    const std::string id = library.duplicate("source", "Müller & Söhne  2025");
    EXPECT_EQ(id, "müller--söhne--2025");
    // assets are copied, but Fonts is not and the values are dropped, so the copy starts from the
    // variables' defaults.
    EXPECT_EQ(folderContents(root / id),
              (std::vector<std::string>{"assets", "manifest.json", "styles.css", "template.html"}));
    EXPECT_EQ(readFile(root / id / "assets" / "img" / "logo.svg"), "<svg/>");
    const InvoiceTemplate copy = library.load(id);
    EXPECT_EQ(copy.manifest.name, "Müller & Söhne  2025");
    EXPECT_FALSE(copy.manifest.values.has_value());
    EXPECT_TRUE(copy.brandOverrides.empty()) << "the copy starts with the variables' defaults";

    // A source without a readable manifest is copied without one.
    writeFile(root / "loose" / "template.html", "<p/>");
    // The source has only template.html and no manifest, and duplicating it still succeeds.
    const std::string looseCopy = library.duplicate("loose", "lose Kopie");
    EXPECT_EQ(folderContents(root / looseCopy), std::vector<std::string>{"template.html"});

    // A missing source leaves nothing behind.
    EXPECT_EQ(libraryError([&] { library.duplicate("gone", "Neu"); }).kind(), LibraryKind::templateNotFound);
    // neu would be the slug of the new name, so its absence shows that no folder was created.
    EXPECT_FALSE(fs::exists(root / "neu"));
}

TEST(TemplateSlug, FollowsTheFolderNamingRules) {
    const std::string seventy(70, 'x');
    // Each space becomes a hyphen and other punctuation vanishes, so a / b gives a--b. A tab is
    // dropped while an underscore stays. Letters are lowercased and a combining mark stays
    // attached. Names are cut to 64 characters, and e with a combining acute counts as one
    // character although it is two code points. A name of punctuation and one space leaves a
    // single hyphen, and an empty result becomes vorlage.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Müller & Söhne  2025", "müller--söhne--2025"},
        {"a / b", "a--b"},
        {"Ledra Standard (Kopie)", "ledra-standard-kopie"},
        {"Tab\there_x", "tabhere_x"},
        {"ÄRGER", "ärger"},
        {"I\u0307stanbul", "i\u0307stanbul"},
        {seventy, std::string(64, 'x')},
        {std::string(63, 'e') + "e\u0301zz", std::string(63, 'e') + "e\u0301"},
        {"!!! ???", "-"},
        {"§$%", "vorlage"},
        {"", "vorlage"},
    };
    for (const auto& [name, slug] : cases) {
        EXPECT_EQ(TemplateLibrary::slug(name), slug) << name;
    }
}

TEST_F(TemplateLibraryTest, LongNamesKeepSixtyFourCharactersBeforeTheSuffix) {
    const std::string name(70, 'a');
    // 70 characters are cut to 64. The -2 suffix of the second copy goes after those 64, so a
    // full-length id can run to 66 characters.
    EXPECT_EQ(library.duplicate("ledra-standard", name), std::string(64, 'a'));
    EXPECT_EQ(library.duplicate("ledra-standard", name), std::string(64, 'a') + "-2");
}

TEST_F(TemplateLibraryTest, SavesRenamesAndDeletes) {
    const TemplateManifest manifest{
        .name = "Eigen", .version = "1", .engine = 1, .values = std::map<std::string, std::string>{{"k", "v"}}};
    library.save("eigen", "<p>{{invoice.number}}</p>", "p {}", manifest);
    EXPECT_EQ(library.load("eigen").manifest, manifest);
    EXPECT_EQ(library.load("eigen").html, "<p>{{invoice.number}}</p>");

    // An extra key is lost when the manifest is rewritten; the values stay.
    writeFile(root / "eigen" / "manifest.json", manifestJSON("Eigen", R"({"accent": "#123"})"));
    // rename changes only the manifest name and keeps the folder and its id eigen. The rewritten
    // file drops author and starts with engine, because the encoder sorts members.
    library.rename("eigen", "Umbenannt");
    const std::string rewritten = readFile(root / "eigen" / "manifest.json");
    EXPECT_EQ(rewritten.find("author"), std::string::npos);
    EXPECT_EQ(rewritten.substr(0, 19), "{\n  \"engine\": 1,\n  ");
    const InvoiceTemplate renamed = library.load("eigen");
    EXPECT_EQ(renamed.manifest.name, "Umbenannt");
    EXPECT_EQ(renamed.brandOverrides, (std::map<std::string, std::string>{{"accent", "#123"}}));
    EXPECT_EQ(ids(library.list()), (std::vector<std::string>{"ledra-standard", "eigen"}));

    writeFile(root / "eigen" / "assets" / "a.png", "png");
    writeFile(root / "eigen" / "Fonts" / "f.ttf", "ttf");
    // Delete removes the whole folder, including assets and Fonts, so a second delete finds
    // nothing.
    library.deleteTemplate("eigen");
    EXPECT_FALSE(fs::exists(root / "eigen"));
    EXPECT_EQ(libraryError([&] { library.deleteTemplate("eigen"); }).kind(), LibraryKind::templateNotFound);

    fs::create_directories(root / "hollow");
    auto error = libraryError([&] { library.rename("hollow", "x"); });
    EXPECT_EQ(error.kind(), LibraryKind::templateNotFound) << "a folder without a manifest cannot be renamed";
}

TEST_F(TemplateLibraryTest, TheBuiltInTemplateIsReadOnly) {
    // Each write operation on the built-in id throws readOnly with the same German message, and
    // root is still missing afterwards.
    for (auto operation : std::vector<std::function<void()>>{
             [&] { library.save("ledra-standard", "", "", {}); },
             [&] { library.rename("ledra-standard", "x"); },
             [&] { library.deleteTemplate("ledra-standard"); },
         }) {
        auto error = libraryError(operation);
        EXPECT_EQ(error.kind(), LibraryKind::readOnly);
        EXPECT_STREQ(error.what(), "Template 'ledra-standard' ist schreibgeschützt und kann nicht bearbeitet werden.");
    }
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(TemplateLibraryTest, IdsThatLeaveTheRootAreRefusedAsNotFound) {
    // The data folder beside the templates holds the invoice database.
    writeFile(data.path() / "ledra" / "ledra.sqlite", "database");
    writeTemplate(root / "real", "Echt");
    // The last id is built with an explicit length of 6 so that the embedded NUL stays in the
    // string; a plain literal would stop at the NUL and become real.
    const std::vector<std::string> refused = {"", ".", "..", "../..", "real/../..", "a/b", std::string("real\0x", 6)};
    for (const auto& id : refused) {
        for (auto operation : std::vector<std::function<void()>>{
                 [&] { library.load(id); },
                 [&] { library.deleteTemplate(id); },
                 [&] { library.rename(id, "x"); },
                 [&] { library.save(id, "<p/>", "", {.name = "x"}); },
                 [&] { library.duplicate(id, "x"); },
             }) {
            auto error = libraryError(operation);
            EXPECT_EQ(error.kind(), LibraryKind::templateNotFound) << id;
            // The error carries the refused id unchanged.
            EXPECT_EQ(error.value(), id);
        }
        // For these ids resolve does not throw; it falls back to the built-in.
        EXPECT_EQ(library.resolve(id, std::nullopt).manifest.name, BundledTemplate::loadStandard({}).manifest.name);
    }
    // None of the operations touched the file above root or the valid template beside them.
    EXPECT_EQ(readFile(data.path() / "ledra" / "ledra.sqlite"), "database");
    EXPECT_EQ(library.load("real").manifest.name, "Echt");
    EXPECT_EQ(ids(library.list()), (std::vector<std::string>{"ledra-standard", "real"}));
}

// Template folders copied from anywhere: whatever lies in them, nothing outside the
// template is read or copied, nothing blocks, and what is refused is said in German.
TEST_F(TemplateLibraryTest, OnlyRegularFilesOfATemplateFolderAreReadOrCopied) {
    TemporaryDirectory outside;
    writeFile(outside.path() / "secret.txt", "geheim");
    writeFile(outside.path() / "deep" / "secret.txt", "geheim");
    TemporaryDirectory fallbackFonts;
    writeFile(fallbackFonts.path() / "Fallback.ttf", "fallback");
    const fs::path secret = outside.path() / "secret.txt";

    struct Case {
        std::string name;
        std::function<void(const fs::path&)> spoil; // applied to a complete template folder
        std::string loaded; // "" when the template loads, else the error
        std::vector<std::string> copiedFonts;
    };
    // Each case plants links, pipes, a device link, oversized content or non-UTF-8 content into an
    // otherwise complete template. loaded holds the expected German load error, and copiedFonts
    // holds what copyFonts should put beside a page.
    const std::vector<Case> cases = {
        {"link to a file",
         [&](const fs::path& t) {
             fs::create_symlink(secret, t / "assets" / "logo.png");
             fs::create_symlink(secret, t / "Fonts" / "leak.txt");
         },
         "", {"A.ttf"}},
        {"link to a folder",
         [&](const fs::path& t) {
             fs::create_directory_symlink(outside.path(), t / "assets" / "tree");
             fs::create_directory_symlink(outside.path(), t / "Fonts" / "tree");
         },
         "", {"A.ttf"}},
        {"Fonts itself a link",
         [&](const fs::path& t) {
             fs::remove_all(t / "Fonts");
             fs::create_directory_symlink(outside.path(), t / "Fonts");
         },
         "", {"Fallback.ttf"}},
        {"FIFO as manifest",
         [&](const fs::path& t) {
             fs::remove(t / "manifest.json");
             ASSERT_EQ(::mkfifo((t / "manifest.json").c_str(), 0600), 0);
             ASSERT_EQ(::mkfifo((t / "assets" / "pipe").c_str(), 0600), 0);
         },
         "I/O-Fehler: manifest.json in 'fifo-as-manifest' ist keine reguläre Datei (Verweise, Pipes und Geräte "
         "werden nicht gelesen).",
         {"A.ttf"}},
        {"FIFO as page",
         [&](const fs::path& t) {
             fs::remove(t / "template.html");
             ASSERT_EQ(::mkfifo((t / "template.html").c_str(), 0600), 0);
             ASSERT_EQ(::mkfifo((t / "Fonts" / "pipe.ttf").c_str(), 0600), 0);
         },
         "I/O-Fehler: template.html in 'fifo-as-page' ist keine reguläre Datei (Verweise, Pipes und Geräte werden "
         "nicht gelesen).",
         {"A.ttf"}},
        {"device link",
         [&](const fs::path& t) {
             fs::remove(t / "manifest.json");
             fs::create_symlink("/dev/zero", t / "manifest.json");
             fs::create_symlink("/dev/zero", t / "Fonts" / "zero.ttf");
         },
         "I/O-Fehler: manifest.json in 'device-link' ist keine reguläre Datei (Verweise, Pipes und Geräte werden "
         "nicht gelesen).",
         {"A.ttf"}},
        {"oversized file",
         [&](const fs::path& t) {
             // 8 << 20 is 8 MiB, so the stylesheet is one byte over its limit. The font is one
             // byte over 32 MiB and is left out of the copied fonts, which hold only A.ttf.
             writeFile(t / "styles.css", std::string((8 << 20) + 1, ' '));
             writeFile(t / "Fonts" / "Huge.ttf", std::string((32 << 20) + 1, 'f'));
         },
         "I/O-Fehler: styles.css in 'oversized-file' ist größer als 8 MiB.", {"A.ttf"}},
        {"invalid UTF-8",
         [&](const fs::path& t) { writeFile(t / "template.html", "<p>Gr\xfc\xdf" "e</p>"); },
         "I/O-Fehler: template.html in 'invalid-utf-8' ist kein gültiges UTF-8.", {"A.ttf"}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder id is the slug of the case name; for example, FIFO as manifest gives
        // fifo-as-manifest, the id quoted in that case's error text.
        const std::string id = TemplateLibrary::slug(c.name);
        const fs::path folder = root / id;
        writeTemplate(folder, c.name);
        writeFile(folder / "assets" / "img.svg", "<svg/>");
        writeFile(folder / "Fonts" / "A.ttf", "font");
        c.spoil(folder);

        // Listing never waits on a FIFO: an unreadable manifest lists the folder name.
        const auto entries = library.list();
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
        ASSERT_NE(entry, entries.end());
        // The entry falls back to the folder name only where the manifest itself is a pipe or a
        // device link; links and pipes elsewhere leave the manifest name in place.
        EXPECT_EQ(entry->name, c.name == "FIFO as manifest" || c.name == "device link" ? id : c.name);

        if (c.loaded.empty()) {
            EXPECT_EQ(library.load(id).manifest.name, c.name);
        } else {
            EXPECT_EQ(libraryError([&] { library.load(id); }).what(), c.loaded);
        }

        // The copy holds the template's own regular files only.
        const std::string copyID = library.duplicate(id, c.name + " Kopie");
        for (const auto& file : fs::recursive_directory_iterator(root / copyID)) {
            // The copy may hold only regular files and real folders, and no file in it may carry
            // the outside content.
            EXPECT_TRUE(file.is_regular_file() || (file.is_directory() && !file.is_symlink())) << file.path();
            if (file.is_regular_file()) {
                EXPECT_NE(readFile(file.path()), "geheim") << file.path();
            }
        }
        EXPECT_EQ(readFile(root / copyID / "assets" / "img.svg"), "<svg/>");

        // The fonts beside a rendered page: the template's own regular files, or the
        // fallback when its "Fonts" is no folder of its own.
        TemporaryDirectory page;
        // copyFonts copies the template's own regular font files, or the fallback folder's files
        // when Fonts is a link. Links, pipes and the oversized font are left out.
        EXPECT_TRUE(templatefiles::copyFonts(folder, fallbackFonts.path(), page.path()));
        EXPECT_EQ(folderContents(page.path() / "Fonts"), c.copiedFonts);
    }

    // A template folder that is itself a link is no template of the library.
    writeTemplate(outside.path() / "elsewhere", "Anderswo");
    // A template folder reached through a link is neither listed nor usable, and save must not
    // write through it, so the outside files keep their text.
    fs::create_directory_symlink(outside.path() / "elsewhere", root / "linked");
    const std::vector<std::string> listed = ids(library.list());
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "linked"), 0);
    for (auto operation : std::vector<std::function<void()>>{
             [&] { library.load("linked"); },
             [&] { library.save("linked", "<p>über</p>", "", {.name = "x"}); },
             [&] { library.rename("linked", "x"); },
             [&] { library.duplicate("linked", "x"); },
         }) {
        EXPECT_EQ(libraryError(operation).kind(), LibraryKind::templateNotFound);
    }
    EXPECT_EQ(readFile(outside.path() / "elsewhere" / "template.html"), "<p>Anderswo</p>");
    EXPECT_EQ(readFile(outside.path() / "elsewhere" / "manifest.json"), manifestJSON("Anderswo"));
}

TEST(TemplateLibraryRoot, DefaultsToTheLedraDataFolder) {
    const char* previous = std::getenv("XDG_DATA_HOME");
    // The pointer from getenv may be overwritten by the following setenv, so its text is copied
    // first. A null result is kept apart so the variable can be unset again rather than set to an
    // empty value.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", "/tmp/ledra-xdg", 1);
    // The default root is XDG_DATA_HOME followed by ledra/Templates.
    EXPECT_EQ(TemplateLibrary().userTemplatesRoot(), fs::path("/tmp/ledra-xdg/ledra/Templates"));
    if (previous) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

} // namespace
