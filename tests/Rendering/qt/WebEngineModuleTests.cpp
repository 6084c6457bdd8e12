// Where the program finds its Qt WebEngine module, and what happens when the module
// cannot be loaded: a render failure with a German text, never a crash.
#include "Rendering/WebEngine.h"

#include "Platform/Files.h"
#include "Rendering/RenderingTexts.h"

#include <gtest/gtest.h>

#include <link.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace ledra {
namespace {

// The module built into this build tree; the loading test below reads its bytes to make damaged
// copies.
const fs::path builtModule = fs::path(LEDRA_BINARY_DIR) / webengine::modulesFolder / webengine::moduleName;

TEST(WebEngineModule, IsLookedForOnlyInTheFixedPlaces) {
    const TemporaryDirectory root;
    const fs::path build = root.path() / "build";
    // Each planted module is a three-byte stub, so this test checks only where the module is
    // looked for, not whether it loads.
    const auto plant = [](const fs::path& folder) {
        fs::create_directories(folder / webengine::modulesFolder);
        std::ofstream(folder / webengine::modulesFolder / webengine::moduleName) << "ELF";
    };
    plant(root.path());        // above everything: never used
    plant(root.path() / "usr"); // the prefix
    plant(build);
    // Worked example: a program at root/usr/bin/ledra resolves to
    // root/usr/<modulesFolder>/<moduleName>, its prefix. The copies in root and in build are
    // passed over.
    const auto found = webengine::locateModule(root.path() / "usr/bin/ledra", build);
    EXPECT_EQ(found.outcome, ProgramFile::Outcome::found);
    EXPECT_EQ(found.path, root.path() / "usr" / webengine::modulesFolder / webengine::moduleName);
    // A program anywhere inside the build folder, here a test binary, finds the build folder's
    // module.
    EXPECT_EQ(webengine::locateModule(build / "tests/Rendering/qt/Rendering_qtTests", build).path,
              build / webengine::modulesFolder / webengine::moduleName);
    // The prefix opt/ledra holds no module, so the result is missing. The copy planted directly in
    // root is never taken as a fallback.
    EXPECT_EQ(webengine::locateModule(root.path() / "opt/ledra/bin/ledra", build).outcome,
              ProgramFile::Outcome::missing);
    // This test's own build folder holds the module that the tests of the build tree load.
    EXPECT_EQ(webengine::locateModule(fs::read_symlink("/proc/self/exe"), LEDRA_BINARY_DIR).path, builtModule);
}

// The path of a shared library loaded into this process whose name contains `part`.
std::optional<fs::path> loadedLibrary(const std::string& part) {
    // Search carries the wanted part into the callback through the void* argument, and found keeps
    // the first match.
    struct Search {
        std::string part;
        std::optional<fs::path> found;
    } search{part, std::nullopt};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            // The !s->found check keeps the first match; returning 0 lets dl_iterate_phdr go on to
            // the remaining objects.
            if (!s->found && name.find(s->part) != std::string::npos) s->found = fs::path(name);
            return 0;
        },
        &search);
    return search.found;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(WebEngineModule, AModuleThatCannotBeLoadedIsAGermanRenderFailure) {
    ASSERT_TRUE(fs::is_regular_file(builtModule)) << builtModule;
    const std::string module = readAll(builtModule);
    // Over 100000 bytes proves a real build, not a stub. The cuts below (half, all but 64 bytes,
    // first 64 bytes) then give truncated libraries.
    ASSERT_GT(module.size(), 100000u);
    std::optional<fs::path> otherLibrary;
    // The first of these libraries that is already loaded stands in as a valid shared library that
    // is not the module.
    for (const char* name : {"libz.so", "libgcc_s.so", "libm.so"})
        if (!otherLibrary) otherLibrary = loadedLibrary(name);
    ASSERT_TRUE(otherLibrary) << "no system library to stand in for a wrong one";

    // Each case pairs a way of making the file with the text function expected for that file's
    // path.
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> make;
        std::string (*text)(std::string_view path);
    };
    // Nothing at the path maps to the missing text. Files that are not a loadable library,
    // including a folder, map to the damaged text. Valid libraries lacking a working module entry
    // map to the foreign text.
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&) {}, renderingtexts::printModuleMissing},
        {"empty", [](const fs::path& file) { writeAll(file, ""); }, renderingtexts::printModuleDamaged},
        {"a text file", [](const fs::path& file) { writeAll(file, "#!/bin/sh\necho planted\n"); },
         renderingtexts::printModuleDamaged},
        {"cut to half", [&](const fs::path& file) { writeAll(file, module.substr(0, module.size() / 2)); },
         renderingtexts::printModuleDamaged},
        {"cut by its last bytes", [&](const fs::path& file) { writeAll(file, module.substr(0, module.size() - 64)); },
         renderingtexts::printModuleDamaged},
        {"only the ELF header", [&](const fs::path& file) { writeAll(file, module.substr(0, 64)); },
         renderingtexts::printModuleDamaged},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); }, renderingtexts::printModuleDamaged},
        {"another library", [&](const fs::path& file) { fs::copy_file(*otherLibrary, file); },
         renderingtexts::printModuleForeign},
        {"an entry point that makes no module", [](const fs::path& file) { fs::copy_file(LEDRA_NULL_ENTRY_MODULE, file); },
         renderingtexts::printModuleForeign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case keeps one case's file from leaking into the next; the "missing"
        // case relies on no file existing.
        const TemporaryDirectory folder;
        const fs::path file = folder.path() / webengine::moduleName;
        c.make(file);
        try {
            // loadModule must throw; returning normally means the bad file was accepted as a
            // module.
            webengine::loadModule(file);
            ADD_FAILURE() << "loaded";
        } catch (const PDFRenderError& failure) {
            EXPECT_EQ(failure.kind(), PDFRenderError::Kind::moduleUnavailable);
            // The expected text is built from the same path, so the description must name the
            // exact file.
            EXPECT_EQ(failure.description(), c.text(file.string()));
            EXPECT_NE(failure.description().find("Bitte Ledra neu installieren"), std::string::npos);
        }
    }
    // One full text is pinned word for word, with the path inside German quotation marks.
    EXPECT_EQ(renderingtexts::printModuleMissing("/usr/lib/ledra/modules/ledra-webengine.so"),
              "Das Druckmodul „/usr/lib/ledra/modules/ledra-webengine.so“ fehlt. Ohne es kann Ledra keine PDFs "
              "erzeugen und keine Vorlagen anzeigen. Bitte Ledra neu installieren; festgeschriebene Rechnungen "
              "werden danach beim nächsten Start archiviert.");
}

} // namespace
} // namespace ledra
