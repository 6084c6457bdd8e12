// The handle on the invoice database: where its file lives, the ways of opening
// it and the ordered list of migrations that builds its schema.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Sql.h"

namespace ledra {

// Why the invoice database could not be opened, as start-up messages name it.
enum class DatabaseOpenProblem {
    missing,      // no file at the path
    unreadable,   // a file (or other entry) this process cannot read as a database file
    damaged,      // a database whose contents SQLite found malformed
    notADatabase, // a file that is no SQLite database at all
    other,        // anything else (the folder cannot be made, the database is busy, ...)
};

// The cause of `error`, thrown while opening the database at `file`.
DatabaseOpenProblem databaseOpenProblem(const std::filesystem::path& file, const std::exception& error);

class AppDatabase {
public:
    static constexpr const char* fileName = "ledra.sqlite";

    // <application-support>/<appName>/ledra.sqlite; creates nothing. Throws the
    // platform's FileError when the application-support directory is unknown.
    static std::filesystem::path defaultDatabaseURL(const std::string& appName);

    // Creates the folder (0700), opens the file (0600) as a connection pool in
    // write-ahead-log mode and runs the migrations. An existing folder, database
    // and side files that this user owns are set to 0700 and 0600 first.
    static AppDatabase makeShared(const std::string& appName);
    // The same for an explicit file.
    static AppDatabase makeOnDisk(const std::filesystem::path& file);
    // Opens an existing file read-only as a connection pool; no migration. A
    // missing file fails with sql::SqlError (code 1, "Read-only open failed: no
    // database at <path>") and nothing is created.
    static AppDatabase makeReadOnly(const std::filesystem::path& file);
    // A new private in-memory database with the full schema.
    static AppDatabase makeInMemory();

    // Runs the migrations on the given writer, then wraps it. The writer connection
    // gets "PRAGMA recursive_triggers = ON", so that a row removed by a REPLACE
    // conflict resolution still meets the delete triggers.
    explicit AppDatabase(std::shared_ptr<sql::DatabaseWriter> writer);

    // The migration list ("v1" ... "v10_invoice_template_id", "v13_webhooks", and
    // the final-invoice guards); builds it, runs nothing.
    static sql::Migrator migrator();

    const std::shared_ptr<sql::DatabaseWriter>& writer() const noexcept { return writer_; }
    // The same object as writer(), seen as a reader.
    std::shared_ptr<sql::DatabaseReader> reader() const noexcept { return writer_; }

private:
    struct NoMigration {};
    AppDatabase(std::shared_ptr<sql::DatabaseWriter> writer, NoMigration);

    std::shared_ptr<sql::DatabaseWriter> writer_;
};

} // namespace ledra
