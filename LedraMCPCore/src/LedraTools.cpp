/*
 * Defines the invoice tools this server offers and runs them against InvoiceQueries.
 * ledraToolTable describes three tools with their JSON input schemas. callLedraTool dispatches by
 * tool name, checks the arguments and returns each query's Markdown text as a successful result,
 * while missing arguments, overlong queries, unknown names and thrown exceptions become error
 * results. makeLedraServer binds the identity, the table and that dispatcher into an McpServer.
 * startupFailureText turns a database open failure into a user message, with a specific hint when
 * the database folder blocks SQLite's -wal and -shm files.
 */
#include "LedraMCPCore/LedraTools.h"

#include "LedraMCPCore/MCPTexts.h"
#include "Platform/Sql.h"
#include "Platform/Text.h"
#include "Storage/AppDatabase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

namespace ledra {

namespace texts = mcptexts;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A schema property with only a type and a description: no default and no constraints.
ordered_json property(std::string_view type, std::string_view description) {
    ordered_json value;
    value["type"] = type;
    value["description"] = description;
    return value;
}

// A tool entry for tools/list, whose key order name, description, inputSchema is kept by
// ordered_json.
ordered_json tool(std::string_view name, std::string_view description, ordered_json inputSchema) {
    ordered_json value;
    value["name"] = name;
    value["description"] = description;
    value["inputSchema"] = std::move(inputSchema);
    return value;
}

// The member `key` of the arguments when it is a JSON string.
std::optional<std::string> stringArgument(const json* arguments, const char* key) {
    // A null pointer or a non-object yields nullopt, so missing arguments and wrongly shaped
    // arguments are treated alike.
    if (!arguments || !arguments->is_object()) {
        return std::nullopt;
    }
    auto it = arguments->find(key);
    // A member of another type, such as a number given for state, counts as absent rather than as
    // an error.
    if (it == arguments->end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// The member `key` when it is a JSON integer that fits 64 bits.
std::optional<int64_t> integerArgument(const json* arguments, const char* key) {
    if (!arguments || !arguments->is_object()) {
        return std::nullopt;
    }
    auto it = arguments->find(key);
    if (it == arguments->end()) {
        return std::nullopt;
    }
    // The JSON library stores non-negative integers as unsigned, and is_number_integer is also
    // true for them, so this check comes first. A value above INT64_MAX, such as
    // 9223372036854775808, is refused instead of wrapping negative.
    if (it->is_number_unsigned()) {
        auto value = it->get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<int64_t>(value);
    }
    if (it->is_number_integer()) {
        return it->get<int64_t>();
    }
    // Floats such as 2024.0, and every non-number, end up here as absent.
    return std::nullopt;
}

// The bool is the isError flag of the tool result: false here and true in failure.
McpToolResult success(std::string text) { return {std::move(text), false}; }

McpToolResult failure(std::string text) { return {std::move(text), true}; }

} // namespace

McpServerIdentity ledraServerIdentity() { return {"ledra", "0.1.0"}; }

// Only get_invoice and search_invoices declare a required argument. Both list_invoices filters are
// optional.
ordered_json ledraToolTable() {
    ordered_json listSchema;
    listSchema["type"] = "object";
    listSchema["properties"]["state"] = property("string", texts::listStateDescription);
    listSchema["properties"]["year"] = property("integer", texts::listYearDescription);

    ordered_json getSchema;
    getSchema["type"] = "object";
    getSchema["properties"]["id_or_number"] = property("string", texts::getIdOrNumberDescription);
    getSchema["required"] = ordered_json::array({"id_or_number"});

    ordered_json searchSchema;
    searchSchema["type"] = "object";
    searchSchema["properties"]["query"] = property("string", texts::searchQueryDescription);
    searchSchema["required"] = ordered_json::array({"query"});

    return ordered_json::array({
        tool("list_invoices", texts::listDescription, std::move(listSchema)),
        tool("get_invoice", texts::getDescription, std::move(getSchema)),
        tool("search_invoices", texts::searchDescription, std::move(searchSchema)),
    });
}

// Every exception derived from std::exception is caught here and returned as a failure result, so
// the server sees a failed tool result with text instead of an exception.
McpToolResult callLedraTool(const InvoiceQueries& queries, const std::string& name, const json* arguments) {
    try {
        if (name == "list_invoices") {
            // A state or year that is missing or of the wrong type is passed on as nullopt.
            return success(
                queries.listMarkdown(stringArgument(arguments, "state"), integerArgument(arguments, "year")));
        }
        if (name == "get_invoice") {
            auto idOrNumber = stringArgument(arguments, "id_or_number");
            if (!idOrNumber) {
                return failure(std::string(texts::missingIdOrNumber));
            }
            return success(queries.detailMarkdown(*idOrNumber));
        }
        if (name == "search_invoices") {
            auto query = stringArgument(arguments, "query");
            if (!query) {
                return failure(std::string(texts::missingQuery));
            }
            // The limit is compared with the size of decodeUTF8's result, not with the byte length
            // of the query.
            if (decodeUTF8(*query).size() > InvoiceQueries::maxSearchQueryLength) {
                return failure(std::string(texts::queryTooLongStart)
                               + std::to_string(InvoiceQueries::maxSearchQueryLength)
                               + std::string(texts::queryTooLongEnd));
            }
            return success(queries.searchMarkdown(*query));
        }
        // An unknown name becomes a failed tool result with the name appended, not a JSON-RPC
        // error.
        return failure(std::string(texts::unknownTool) + name);
    } catch (const std::exception& error) {
        return failure(std::string(texts::failurePrefix) + userErrorText(error));
    }
}

// For an SqlError, the text is rebuilt from its extended code and message alone, not taken from
// the caught object's what().
std::string userErrorText(const std::exception& error) {
    if (const auto* sqlError = dynamic_cast<const sql::SqlError*>(&error)) {
        return sql::SqlError(sqlError->extendedCode(), sqlError->message()).what();
    }
    return error.what();
}

// The read-only-folder text is chosen only when all of these hold: the error is an SqlError with
// primary code cannotOpen or readOnly, stat finds the database file, the folder is not writable,
// and the -wal or the -shm file is absent.
std::string startupFailureText(const std::filesystem::path& database, const std::exception& error) {
    const auto* sqlError = dynamic_cast<const sql::SqlError*>(&error);
    // Example: for /data/ledra.db these are ledra.db-wal and ledra.db-shm, looked up in /data.
    const std::string wal = database.filename().string() + "-wal";
    const std::string shm = database.filename().string() + "-shm";
    std::filesystem::path folder = database.parent_path();
    // A bare file name has an empty parent path, and "." makes access() check the working
    // directory instead.
    if (folder.empty()) {
        folder = ".";
    }
    struct stat info {};
    // SQLite answers "cannot open" when it may not write the database file either,
    // "read-only" when it may (but still cannot create the shared-memory file).
    const bool readOnlyFolder =
        sqlError
        && (sqlError->primaryCode() == sql::ResultCode::cannotOpen
            || sqlError->primaryCode() == sql::ResultCode::readOnly)
        && ::stat(database.c_str(), &info) == 0 && ::access(folder.c_str(), W_OK) != 0
        && (::access((folder / wal).c_str(), F_OK) != 0 || ::access((folder / shm).c_str(), F_OK) != 0);
    std::string message;
    if (readOnlyFolder) {
        message += texts::startupReadOnlyFolderStart;
        message += database.string();
        message += texts::startupReadOnlyFolderEnd;
        message += '\n';
        message += texts::startupReadOnlyFolderHintStart;
        message += wal;
        message += texts::startupReadOnlyFolderHintMiddle;
        message += shm;
        message += texts::startupReadOnlyFolderHintEnd;
    } else {
        const DatabaseOpenProblem problem = databaseOpenProblem(database, error);
        // A missing database gets the not-found text and the hint, and, like the read-only case,
        // falls through so the error text is appended below.
        if (problem == DatabaseOpenProblem::missing) {
            message += texts::startupNotFound;
            message += database.string();
            message += '\n';
            message += texts::startupHint;
        } else {
            // The cause in German only: SQLite's English text and statement stay out.
            message += texts::startupDatabaseStart;
            message += database.string();
            switch (problem) {
            case DatabaseOpenProblem::damaged: message += texts::startupDamagedEnd; break;
            case DatabaseOpenProblem::notADatabase: message += texts::startupNotADatabaseEnd; break;
            case DatabaseOpenProblem::unreadable: message += texts::startupUnreadableEnd; break;
            default: message += texts::startupOtherEnd; break;
            }
            message += '\n';
            // Returns early, so these causes never get the technical error text in parentheses.
            return message;
        }
    }
    // Reached only in the read-only-folder and missing cases: the user-facing error text goes in
    // parentheses on its own indented line.
    message += "\n  (";
    message += userErrorText(error);
    message += ")\n";
    return message;
}

// queries is moved into the lambda, so the handler owns its InvoiceQueries for as long as the
// server keeps it.
McpServer makeLedraServer(InvoiceQueries queries) {
    return McpServer(ledraServerIdentity(), ledraToolTable(),
                     [queries = std::move(queries)](const std::string& name, const json* arguments) {
                         return callLedraTool(queries, name, arguments);
                     });
}

} // namespace ledra
