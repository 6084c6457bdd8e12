/*
 * Finds the Qt WebEngine module, which is a shared library, and loads it into the process. Before
 * the dynamic loader sees a file, its ELF headers are read with pread. A file that is missing, cut
 * short, or built for another word size, byte order, file type or machine is refused. Each refusal
 * is logged in English and becomes a PDFRenderError carrying a text for the user. module() keeps
 * the loaded module in statics. A failure that happened after the file reached dlopen is stored
 * and thrown again on every later call, while earlier failures are tried again.
 */
#include "Rendering/WebEngine.h"

#include "Platform/Log.h"
#include "Rendering/EngineStart.h"
#include "Rendering/RenderingTexts.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace ledra::webengine {

namespace {

// The module's one entry point.
constexpr const char* entryPoint = "ledraWebEngineModule";
using Entry = Module* (*)();

#if defined(__LP64__)
// The ELF class and byte order that this build runs as; a module must match both.
constexpr unsigned char hostClass = ELFCLASS64;
#else
constexpr unsigned char hostClass = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char hostData = ELFDATA2LSB;
#else
constexpr unsigned char hostData = ELFDATA2MSB;
#endif
#if defined(__x86_64__)
// On architectures not listed here this is none, and the machine check below is skipped.
constexpr std::optional<unsigned> hostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::optional<unsigned> hostMachine = EM_AARCH64;
#else
constexpr std::optional<unsigned> hostMachine = std::nullopt;
#endif

// Why a module file cannot be loaded.
struct Refusal {
    // The kind decides which user text unavailable() gives; the reason only goes to the log.
    enum class Kind { missing, damaged, foreign } kind;
    std::string reason; // English, for the log
};

// Owns one file descriptor and closes it when destroyed; a negative value means nothing was
// opened. It cannot be copied, so the descriptor is closed only once.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads exactly `size` bytes starting at `offset`, going on after short reads and retrying when
// interrupted. It returns false on an error, or when the file ends (pread returns 0) before all
// bytes arrive.
bool readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Whether [offset, offset + count * entrySize) lies within a file of `size` bytes.
bool within(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize, std::uint64_t size) {
    // Testing `offset` first keeps `size - offset` from wrapping below zero.
    if (offset > size) return false;
    // Dividing before multiplying avoids an overflowing product. Example: size 100, offset 40,
    // entrySize 20 gives room for 60 / 20 = 3 entries, so count 3 passes and count 4 fails. An
    // entrySize of 0 always fits.
    if (entrySize != 0 && count > (size - offset) / entrySize) return false;
    return count * entrySize <= size - offset;
}

// Checks the file as the loader would read it: a regular ELF shared object of this
// machine, every segment and section that its headers name inside the file. A cut
// file fails here instead of faulting (SIGBUS) when its missing pages are touched.
std::optional<Refusal> checkElfFile(const fs::path& path) {
    using Ehdr = ElfW(Ehdr);
    using Phdr = ElfW(Phdr);
    using Shdr = ElfW(Shdr);
    const auto damaged = [&](const std::string& why) { return Refusal{Refusal::Kind::damaged, why}; };
    // O_NONBLOCK keeps the open from hanging on a FIFO; fstat then refuses anything that is not a
    // regular file.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        const int error = errno;
        // Only a file that does not exist counts as missing; any other open error, such as a
        // permission error, counts as damaged.
        return Refusal{error == ENOENT ? Refusal::Kind::missing : Refusal::Kind::damaged,
                       std::string("cannot be opened: ") + std::strerror(error)};
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return damaged("is not a regular file");
    const auto size = static_cast<std::uint64_t>(info.st_size);
    Ehdr header{};
    // The size test comes first, so a file shorter than the header is reported with its length
    // rather than as a failed read.
    if (size < sizeof header || !readAt(file.get(), &header, sizeof header, 0)) {
        return damaged("is shorter than an ELF header (" + std::to_string(size) + " bytes)");
    }
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return damaged("is not an ELF file");
    if (header.e_ident[EI_CLASS] != hostClass || header.e_ident[EI_DATA] != hostData) {
        return Refusal{Refusal::Kind::foreign, "is an ELF file of another word size or byte order"};
    }
    if (header.e_type != ET_DYN) return Refusal{Refusal::Kind::foreign, "is not a shared object"};
    if (hostMachine && header.e_machine != *hostMachine) {
        return Refusal{Refusal::Kind::foreign, "is built for another machine"};
    }
    // The headers are read straight into Phdr structs, so an entry size other than sizeof(Phdr) is
    // refused instead of misread.
    if (header.e_phnum == 0 || header.e_phentsize != sizeof(Phdr)
        || !within(header.e_phoff, header.e_phnum, sizeof(Phdr), size)) {
        return damaged("has no program headers within its " + std::to_string(size) + " bytes");
    }
    std::vector<Phdr> segments(header.e_phnum);
    if (!readAt(file.get(), segments.data(), segments.size() * sizeof(Phdr), header.e_phoff)) {
        return damaged("cannot be read");
    }
    for (const Phdr& segment : segments) {
        // With count 1 this checks that p_offset + p_filesz stays within the file.
        if (!within(segment.p_offset, 1, segment.p_filesz, size)) {
            return damaged("is cut short: a segment ends at byte " + std::to_string(segment.p_offset + segment.p_filesz)
                           + " of " + std::to_string(size));
        }
    }
    // Section headers are optional for loading, so a file without them skips this check.
    if (header.e_shnum != 0) {
        if (header.e_shentsize != sizeof(Shdr) || !within(header.e_shoff, header.e_shnum, sizeof(Shdr), size)) {
            return damaged("is cut short: its section headers end beyond its " + std::to_string(size) + " bytes");
        }
        std::vector<Shdr> sections(header.e_shnum);
        if (!readAt(file.get(), sections.data(), sections.size() * sizeof(Shdr), header.e_shoff)) {
            return damaged("cannot be read");
        }
        for (const Shdr& section : sections) {
            // SHT_NOBITS sections such as .bss take no bytes in the file, so their size is not
            // checked.
            if (section.sh_type != SHT_NOBITS && !within(section.sh_offset, 1, section.sh_size, size)) {
                return damaged("is cut short: a section ends beyond its " + std::to_string(size) + " bytes");
            }
        }
    }
    return std::nullopt;
}

// Logs the reason, then picks the user text by kind; foreign leaves the switch and falls through
// to the final return.
PDFRenderError unavailable(const Refusal& refusal, const fs::path& path) {
    writeSystemLog(LogLevel::error, "ledra: Qt WebEngine module " + path.string() + " " + refusal.reason);
    switch (refusal.kind) {
    case Refusal::Kind::missing: return PDFRenderError::moduleUnavailable(renderingtexts::printModuleMissing(path.string()));
    case Refusal::Kind::damaged: return PDFRenderError::moduleUnavailable(renderingtexts::printModuleDamaged(path.string()));
    case Refusal::Kind::foreign: break;
    }
    return PDFRenderError::moduleUnavailable(renderingtexts::printModuleForeign(path.string()));
}

// The module at `path`; `mapped` tells whether the file was handed to the loader.
Module& load(const fs::path& path, bool& mapped) {
    // `mapped` stays false while only the headers are being checked. It becomes true before
    // dlopen, so any failure from the loader onward counts as mapped.
    mapped = false;
    if (auto refusal = checkElfFile(path)) throw unavailable(*refusal, path);
    mapped = true;
    // Local: the engine's symbols stay out of the program's namespace.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        // dlerror can return null, and that becomes an empty reason.
        throw unavailable({Refusal::Kind::damaged, std::string("cannot be loaded: ") + (error ? error : "")}, path);
    }
    // Never unloaded: the engine keeps running until the program ends (and a library
    // that is no module is left alone rather than unloaded half-way).
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, entryPoint));
    // A library without the entry point is refused as foreign.
    if (entry == nullptr) throw unavailable({Refusal::Kind::foreign, std::string("has no ") + entryPoint}, path);
    Module* made = entry();
    if (made == nullptr) throw unavailable({Refusal::Kind::foreign, std::string(entryPoint) + " made no module"}, path);
    return *made;
}

// The module's path relative to the program, which the locate functions resolve.
fs::path moduleFile() { return fs::path(modulesFolder) / moduleName; }

} // namespace

// Resolves the module path against an executable and build directory that the caller supplies.
ProgramFile locateModule(const fs::path& executable, const fs::path& buildDirectory) {
    return locateProgramFile(executable, buildDirectory, moduleFile(), fs::file_type::regular);
}

// Loads `path` directly, with no lookup and without using or filling module()'s cache.
Module& loadModule(const fs::path& path) {
    bool mapped = false;
    return load(path, mapped);
}

Module& module() {
    // Set only after a successful load; from then on it is returned without any checks.
    static Module* loaded = nullptr;
    // Holds a failure that happened after the file was handed to the loader.
    static std::optional<PDFRenderError> mappedFailure;
    if (loaded != nullptr) return *loaded;
    // Not even loaded when the engine would refuse to start: its refusal ends the process.
    if (auto refusal = engineStartRefusal(EngineStartConditions::ofThisProcess())) {
        writeSystemLog(LogLevel::error, "ledra: Qt WebEngine is not started: the process runs as root and "
                                        "QTWEBENGINE_DISABLE_SANDBOX is not set");
        throw *refusal;
    }
    // A file that already reached the loader is not looked up or opened again; the same error is
    // thrown.
    if (mappedFailure) throw *mappedFailure;
    const ProgramFile found = locateProgramFile(moduleFile(), fs::file_type::regular);
    switch (found.outcome) {
    case ProgramFile::Outcome::missing:
        throw unavailable({Refusal::Kind::missing, "is missing"}, found.path);
    case ProgramFile::Outcome::refused:
        // A file that the program-file lookup refuses gets the unsafe text, and nothing is logged
        // here.
        throw PDFRenderError::moduleUnavailable(renderingtexts::printModuleUnsafe(found.path.string()));
    case ProgramFile::Outcome::found: break;
    }
    bool mapped = false;
    try {
        loaded = &load(found.path, mapped);
    } catch (const PDFRenderError& failure) {
        // Failures before mapping, such as a missing file or a bad header, are not stored, so a
        // later call can load a file that has been put in place since.
        if (mapped) mappedFailure = failure;
        throw;
    }
    return *loaded;
}

} // namespace ledra::webengine
