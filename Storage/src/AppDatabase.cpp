#include "Storage/AppDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "Platform/Files.h"
#include "SarvoWebhooks/WebhookSchema.h"
#include "Storage/InvoiceSchema.h"

namespace ledra {

namespace {

// Sets `mode` on `path` when it is a file (or, with `folder`, a folder) that this
// user owns; links are not followed, and anything else is left as it is. A
// folder with the sticky bit is shared by design (a temporary folder) and kept.
void tightenWhenOwned(const std::filesystem::path& path, mode_t mode, bool folder) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return; // missing, a link, or not ours to open
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()
                      && (folder ? S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) == 0 : S_ISREG(st.st_mode));
    if (ours && (st.st_mode & 07777) != mode) (void)::fchmod(fd, mode);
    ::close(fd);
}

// The data folder 0700; the database and its write-ahead-log and shared-memory
// files 0600. SQLite gives side files it creates the mode of the database file,
// so they are created private from then on.
void tightenDataFiles(const std::filesystem::path& file) {
    if (file.has_parent_path()) tightenWhenOwned(file.parent_path(), 0700, true);
    for (const char* suffix : {"", "-wal", "-shm"})
        tightenWhenOwned(file.string() + suffix, 0600, false);
}

} // namespace

std::filesystem::path AppDatabase::defaultDatabaseURL(const std::string& appName) {
    return applicationSupportDirectory() / appName / fileName;
}

DatabaseOpenProblem databaseOpenProblem(const std::filesystem::path& file, const std::exception& error) {
    const auto* sqlError = dynamic_cast<const sql::SqlError*>(&error);
    const int code = sqlError ? sqlError->primaryCode() : 0;
    if (code == sql::ResultCode::corrupt) return DatabaseOpenProblem::damaged;
    if (code == sql::ResultCode::notADatabase) return DatabaseOpenProblem::notADatabase;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? DatabaseOpenProblem::missing : DatabaseOpenProblem::unreadable;
    }
    if (!S_ISREG(info.st_mode) || ::access(file.c_str(), R_OK) != 0 || code == sql::ResultCode::permission
        || code == sql::ResultCode::ioError) {
        return DatabaseOpenProblem::unreadable;
    }
    return DatabaseOpenProblem::other;
}

AppDatabase AppDatabase::makeShared(const std::string& appName) { return makeOnDisk(defaultDatabaseURL(appName)); }

AppDatabase AppDatabase::makeOnDisk(const std::filesystem::path& file) {
    if (file.has_parent_path()) createPrivateDirectories(file.parent_path());
    tightenDataFiles(file);
    return AppDatabase(std::make_shared<sql::DatabasePool>(file));
}

AppDatabase AppDatabase::makeReadOnly(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        throw sql::SqlError(sql::ResultCode::error, "Read-only open failed: no database at " + file.string());
    }
    sql::PoolOptions options;
    options.readOnly = true;
    return AppDatabase(std::make_shared<sql::DatabasePool>(file, std::move(options)), NoMigration{});
}

AppDatabase AppDatabase::makeInMemory() { return AppDatabase(std::make_shared<sql::DatabaseQueue>()); }

AppDatabase::AppDatabase(std::shared_ptr<sql::DatabaseWriter> writer) : writer_(std::move(writer)) {
    if (!writer_) throw std::invalid_argument("AppDatabase needs a database writer");
    // With recursive triggers off, the row that an INSERT OR REPLACE (or UPDATE OR
    // REPLACE) removes on a conflict is deleted without firing the delete triggers,
    // so a finalised invoice or its archived documents could be replaced behind the
    // immutability triggers. On, that delete meets the triggers like any other. All
    // writes of the process run on this one writer connection.
    writer_->writeWithoutTransaction([](sql::Connection& c) { c.execute("PRAGMA recursive_triggers = ON"); });
    migrator().migrate(*writer_);
}

AppDatabase::AppDatabase(std::shared_ptr<sql::DatabaseWriter> writer, NoMigration) : writer_(std::move(writer)) {}

sql::Migrator AppDatabase::migrator() {
    sql::Migrator migrator;
    InvoiceSchema::registerV1(migrator);
    InvoiceSchema::registerV2(migrator);
    InvoiceSchema::registerV3(migrator);
    InvoiceSchema::registerV4(migrator);
    InvoiceSchema::registerV5(migrator);
    InvoiceSchema::registerV6(migrator);
    InvoiceSchema::registerV7(migrator);
    InvoiceSchema::registerV8(migrator);
    InvoiceSchema::registerV9(migrator);
    InvoiceSchema::registerV10(migrator);
    WebhookSchema::registerMigrations(migrator);
    InvoiceSchema::registerFinalInvoiceGuards(migrator);
    InvoiceSchema::registerInvoiceIdFreeze(migrator);
    InvoiceSchema::registerReplaceGuards(migrator);
    return migrator;
}

} // namespace ledra
