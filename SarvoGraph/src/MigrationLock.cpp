#include "SarvoGraph/MigrationLock.h"

#include "SarvoGraph/Sarvo.h"

#include "Platform/Text.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <limits>
#include <string>
#include <thread>

namespace ledra::graph {

namespace fs = std::filesystem;

void Waiting::pause(std::chrono::milliseconds duration) const {
    if (sleep) {
        sleep(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

namespace {

TimePoint modificationTime(const struct stat& attributes) {
    auto since = std::chrono::seconds(attributes.st_mtim.tv_sec) + std::chrono::nanoseconds(attributes.st_mtim.tv_nsec);
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(since));
}

// The file's last modification, when its attributes can be read.
std::optional<TimePoint> modificationTime(const fs::path& path) {
    struct stat attributes {};
    if (::stat(path.c_str(), &attributes) != 0) return std::nullopt;
    return modificationTime(attributes);
}

// Creates (or replaces) `path` holding the decimal process id; true on success.
bool writePidFile(const fs::path& path, int flags) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0) return false;
    std::string pid = std::to_string(::getpid());
    [[maybe_unused]] auto written = ::write(fd, pid.data(), pid.size());
    ::close(fd);
    return true;
}

// The lock file's inode, when the file is left over by a writer that is gone: its
// pid (white space around it allowed) belongs to no process on this machine, or it
// names no pid at all (empty, or unreadable) and is older than the grace in which
// a holder writes its pid after creating the file. Other content and a holder that
// exists, or cannot be asked, are not gone.
std::optional<ino_t> abandonedLockFile(const fs::path& path, TimePoint now) {
    struct stat attributes {};
    auto unwrittenPastGrace = [&]() -> std::optional<ino_t> {
        if (now - modificationTime(attributes) > MigrationLock::unwrittenGrace) return attributes.st_ino;
        return std::nullopt;
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno != EACCES || ::lstat(path.c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode))
            return std::nullopt;
        return unwrittenPastGrace();
    }
    char buffer[64];
    ssize_t length = -1;
    bool attributesRead = ::fstat(fd, &attributes) == 0;
    if (attributesRead) length = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (!attributesRead || !S_ISREG(attributes.st_mode) || length >= static_cast<ssize_t>(sizeof buffer))
        return std::nullopt;
    if (length < 0) return unwrittenPastGrace();
    const std::string text = trimmingWhitespaceAndNewlines(std::string_view(buffer, static_cast<size_t>(length)));
    if (text.empty()) return unwrittenPastGrace();
    if (text[0] == '0') return std::nullopt;
    long long pid = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
        if (pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return std::nullopt;
    return attributes.st_ino;
}

// Removes the lock file if it is still the one `inode` names.
bool removeIfSame(const fs::path& path, ino_t inode) {
    struct stat attributes {};
    if (::lstat(path.c_str(), &attributes) != 0) return errno == ENOENT;
    if (attributes.st_ino != inode) return true; // replaced meanwhile: look again
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

fs::path withExtension(const fs::path& path, const char* extension) {
    fs::path result = path;
    result += extension;
    return result;
}

} // namespace

MigrationLock::MigrationLock(const std::string& name, Waiting waiting)
    : lockURL_(SarvoContainer::url() / (name + ".lock")), ttl_(writerLifetime), waiting_(std::move(waiting)) {}

MigrationLock::MigrationLock(const fs::path& databaseURL, std::chrono::milliseconds ttl, Waiting waiting)
    : markerURL_(withExtension(databaseURL, ".migrating")), ttl_(ttl), waiting_(std::move(waiting)) {}

void MigrationLock::withLock(std::chrono::milliseconds timeout, const std::function<void()>& body) const {
    if (!lockURL_) throw SarvoError::storeUnavailable("MigrationLock: kein Writer-Lock konfiguriert");
    const fs::path& lockFile = *lockURL_;
    const TimePoint deadline = waiting_.now() + timeout;
    for (;;) {
        if (writePidFile(lockFile, O_EXCL)) break;
        // Left over by a writer that no longer runs on this machine, or that died
        // before it wrote its pid: taken at once.
        if (auto inode = abandonedLockFile(lockFile, waiting_.now())) {
            if (removeIfSame(lockFile, *inode)) continue;
        }
        auto modified = modificationTime(lockFile);
        if (modified && waiting_.now() - *modified > ttl_) {
            // Left over by a crashed writer that cannot be checked. A removal that
            // fails falls through to the deadline check, so the wait stays bounded.
            if (::unlink(lockFile.c_str()) == 0 || errno == ENOENT) continue;
        }
        if (waiting_.now() >= deadline) throw SarvoError::lockTimeout(lockFile.filename().string());
        waiting_.pause(pollInterval);
    }
    try {
        body();
    } catch (...) {
        ::unlink(lockFile.c_str());
        throw;
    }
    ::unlink(lockFile.c_str());
}

bool MigrationLock::waitForMigration(std::chrono::milliseconds timeout) const {
    if (!markerURL_) return true;
    const TimePoint deadline = waiting_.now() + timeout;
    auto active = [&] {
        std::error_code error;
        if (!fs::exists(*markerURL_, error)) return false;
        auto modified = modificationTime(*markerURL_);
        return !modified || waiting_.now() - *modified <= ttl_;
    };
    while (active()) {
        if (waiting_.now() >= deadline) return false;
        waiting_.pause(pollInterval);
    }
    return true;
}

void writeWithBusyRetry(sql::DatabaseWriter& pool, const std::function<void(sql::Connection&)>& body,
                        const BusyRetryPolicy& policy) {
    std::exception_ptr last;
    for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
        try {
            pool.writeAccess(body);
            return;
        } catch (const sql::SqlError& error) {
            if (error.primaryCode() != sql::ResultCode::busy && error.primaryCode() != sql::ResultCode::locked) throw;
            last = std::current_exception();
        }
        policy.waiting.pause(policy.pause);
    }
    if (last) std::rethrow_exception(last);
}

void setBusyTimeout(sql::Connection& connection, std::chrono::milliseconds timeout) {
    connection.setBusyTimeout(timeout);
}

std::unique_ptr<sql::DatabasePool> openStorePool(const fs::path& path, const sql::Migrator& migrator) {
    // The marker comes first: a reader that finds the database file (new and still
    // without tables) then also finds the marker and waits for the schema.
    const fs::path marker = withExtension(path, ".migrating");
    writePidFile(marker, O_TRUNC);
    std::unique_ptr<sql::DatabasePool> pool;
    try {
        pool = std::make_unique<sql::DatabasePool>(path);
        pool->writeWithoutTransaction([](sql::Connection& connection) { setBusyTimeout(connection); });
        migrator.migrate(*pool);
    } catch (...) {
        ::unlink(marker.c_str());
        throw;
    }
    ::unlink(marker.c_str());
    return pool;
}

std::unique_ptr<sql::DatabasePool> openStoreForReading(const fs::path& path, std::chrono::milliseconds ttl,
                                                       std::chrono::milliseconds wait, const Waiting& waiting) {
    std::error_code error;
    if (!fs::exists(path, error)) return nullptr;
    MigrationLock(path, ttl, waiting).waitForMigration(wait);
    auto pool = std::make_unique<sql::DatabasePool>(path, sql::PoolOptions{.readOnly = true});
    const bool created = pool->read([](sql::Connection& connection) {
        setBusyTimeout(connection);
        return !sql::Migrator::appliedIdentifiers(connection).empty();
    });
    return created ? std::move(pool) : nullptr;
}

} // namespace ledra::graph
