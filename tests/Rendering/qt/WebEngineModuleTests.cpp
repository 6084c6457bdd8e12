// Where the program finds its Qt WebEngine module, installed and in the build tree.
#include "Rendering/WebEngine.h"

#include "Platform/Files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace ledra {
namespace {

TEST(WebEngineModule, IsFoundBesideTheExecutableOrInTheNearestFolderAboveIt) {
    struct Case {
        const char* name;
        std::vector<const char*> modules; // folders that get lib/ledra/modules/ledra-webengine.so
        const char* executable;
        std::optional<const char*> found; // the folder whose module is found
    };
    const std::vector<Case> cases = {
        {"installed under a prefix", {"prefix"}, "prefix/bin/ledra", "prefix"},
        {"a test deep in the build tree", {"build"}, "build/tests/ledra/App/LedraAppTests", "build"},
        {"the nearest of two", {"build", "build/tests"}, "build/tests/ledra/App/LedraAppTests", "build/tests"},
        {"none", {}, "prefix/bin/ledra", std::nullopt},
    };
    for (const Case& c : cases) {
        const TemporaryDirectory root;
        for (const char* folder : c.modules) {
            const fs::path modules = root.path() / folder / webengine::modulesFolder;
            fs::create_directories(modules);
            std::ofstream(modules / webengine::moduleName) << "ELF";
        }
        const fs::path executable = root.path() / c.executable;
        fs::create_directories(executable.parent_path());
        std::ofstream(executable) << "ELF";
        const auto found = webengine::locateModule(executable);
        if (c.found) {
            EXPECT_EQ(found, root.path() / *c.found / webengine::modulesFolder / webengine::moduleName) << c.name;
        } else {
            EXPECT_EQ(found, std::nullopt) << c.name;
        }
    }
}

TEST(WebEngineModule, AFolderOfTheModulesNameIsNoModule) {
    const TemporaryDirectory root;
    fs::create_directories(root.path() / "prefix" / webengine::modulesFolder / webengine::moduleName);
    fs::create_directories(root.path() / "prefix/bin");
    EXPECT_EQ(webengine::locateModule(root.path() / "prefix/bin/ledra"), std::nullopt);
    EXPECT_EQ(webengine::locateModule(fs::path()), std::nullopt);
}

} // namespace
} // namespace ledra
