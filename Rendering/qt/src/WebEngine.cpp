#include "Rendering/WebEngine.h"

#include "Platform/Files.h"
#include "Platform/Log.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace ledra::webengine {

namespace {

// The module's one entry point.
constexpr const char* entryPoint = "ledraWebEngineModule";
using Entry = Module* (*)();

[[noreturn]] void giveUp(const std::string& reason) {
    writeSystemLog(LogLevel::error, "ledra: Qt WebEngine module: " + reason);
    std::abort();
}

Module* load() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    const auto path = error ? std::nullopt : locateModule(executable);
    if (!path) giveUp(std::string(modulesFolder) + "/" + std::string(moduleName) + " was not found beside the program");
    // Local: the engine's symbols stay out of the program's namespace.
    void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) giveUp(::dlerror());
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, entryPoint));
    if (entry == nullptr) giveUp(path->string() + " has no " + entryPoint);
    // Never unloaded: the engine keeps running until the program ends.
    return entry();
}

} // namespace

std::optional<fs::path> locateModule(const fs::path& executable) {
    if (executable.empty()) return std::nullopt;
    return findInOrAbove(executable.parent_path(), fs::path(modulesFolder) / moduleName, fs::file_type::regular);
}

Module& module() {
    static Module* const loaded = load();
    return *loaded;
}

} // namespace ledra::webengine
