// As root, Qt WebEngine is started only when the user has switched its sandbox off;
// otherwise every print fails with a German text that names the switch, and the engine,
// which would end the process, is never loaded.
#include "Rendering/EngineStart.h"

#include "Platform/Files.h"
#include "Rendering/PDFRenderer.h"
#include "Rendering/RenderingTexts.h"
#include "Support/ScopedVariable.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace ledra {
namespace {

using webengine::EngineStartConditions;

const std::string refusedText =
    "Ledra läuft als root und erzeugt deshalb keine PDFs und zeigt keine Vorlagen an: Die Druck-Engine (Chromium) "
    "startet als root nicht mit ihrer Sandbox. Bitte Ledra als normaler Benutzer starten oder die Sandbox bewusst mit "
    "der Umgebungsvariablen QTWEBENGINE_DISABLE_SANDBOX=1 abschalten; festgeschriebene Rechnungen werden danach beim "
    "nächsten Start archiviert.";

TEST(EngineStart, AsRootTheEngineStartsOnlyWithTheSandboxSwitchedOff) {
    struct Case {
        const char* name;
        EngineStartConditions conditions;
        bool refused;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"a user", {false, none, none}, false},
        {"a user with flags", {false, none, "--disable-gpu"}, false},
        {"root", {true, none, none}, true},
        {"root with other flags", {true, none, "--disable-gpu --no-sandboxing"}, true},
        {"root with the variable", {true, "1", none}, false},
        // Qt WebEngine counts the variable as soon as it is set.
        {"root with the variable empty", {true, "", none}, false},
        {"root with --no-sandbox among the flags", {true, none, "--disable-gpu  --no-sandbox"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PDFRenderError> refusal = webengine::engineStartRefusal(c.conditions);
        ASSERT_EQ(refusal.has_value(), c.refused);
        if (!refusal) continue;
        EXPECT_EQ(refusal->kind(), PDFRenderError::Kind::moduleUnavailable);
        EXPECT_EQ(refusal->description(), refusedText);
    }
    EXPECT_EQ(renderingtexts::printEngineRefusesRoot(), refusedText);
}

// Whether a shared library whose name contains `part` is loaded into this process.
bool loaded(const std::string& part) {
    struct Search {
        std::string part;
        bool found = false;
    } search{part};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name != nullptr && std::string(info->dlpi_name).find(s->part) != std::string::npos)
                s->found = true;
            return 0;
        },
        &search);
    return search.found;
}

// The processes whose parent is this one.
int childProcesses() {
    int children = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the fields after the last parenthesis.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        std::string state;
        long parent = 0;
        if (fields >> state >> parent && parent == ::getpid()) ++children;
    }
    return children;
}

using ledra::testing::ScopedVariable;

// The check on this process's own user and environment: the renderer's prints fail with
// the text, and the engine's module is never loaded.
TEST(EngineStart, ARendererAsRootWithoutTheSwitchFailsEveryPrintAndNeverLoadsTheEngine) {
    if (::getuid() != 0 && ::geteuid() != 0) GTEST_SKIP() << "runs only as root";
    const ScopedVariable sandbox("QTWEBENGINE_DISABLE_SANDBOX", nullptr);
    const ScopedVariable flags("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    const TemporaryDirectory temporary;
    PDFRendererOptions options;
    options.temporaryDirectory = temporary.path();
    PDFRenderer renderer(PageConfig::a4, options);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        std::exception_ptr failure;
        bool ended = false;
        auto print = [&]() -> QCoro::Task<> {
            try {
                static_cast<void>(co_await renderer.render("<p>Rechnung</p>", "", std::nullopt, PageConfig::a4));
            } catch (...) {
                failure = std::current_exception();
            }
            ended = true;
        }();
        // The refusal comes before any waiting.
        ASSERT_TRUE(ended);
        ASSERT_TRUE(failure) << "printed";
        try {
            std::rethrow_exception(failure);
        } catch (const PDFRenderError& error) {
            EXPECT_EQ(error.kind(), PDFRenderError::Kind::moduleUnavailable);
            EXPECT_EQ(error.description(), refusedText);
        } catch (...) {
            ADD_FAILURE() << "no render failure";
        }
    }
    EXPECT_FALSE(loaded("ledra-webengine")) << "the engine's module was loaded";
    EXPECT_EQ(childProcesses(), 0) << "a process was started";
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path())) << "a render folder was left";
}

} // namespace
} // namespace ledra
