// A module whose entry point makes no module: what a broken build of the Qt WebEngine
// module would look like to the program.
namespace ledra::webengine {
class Module;
}

extern "C" __attribute__((visibility("default"))) ledra::webengine::Module* ledraWebEngineModule();

extern "C" ledra::webengine::Module* ledraWebEngineModule() { return nullptr; }
