// ledra-mcp: lets an AI assistant list, show and search the invoices of the
// desktop program over MCP (JSON-RPC 2.0, one message per line on stdin/stdout).
// It opens the invoice database read-only and never writes anywhere.

#include "LedraMCPCore/InvoiceQueries.h"
#include "LedraMCPCore/LedraTools.h"
#include "Storage/AppDatabase.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace ledra {

namespace {

// Writes all of `bytes` to `fd` in as few writes as the kernel allows.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

struct LedraMCP {
    static int main();
};

int LedraMCP::main() {
    // A client that goes away must not kill the process in the middle of a write.
    std::signal(SIGPIPE, SIG_IGN);

    std::filesystem::path databasePath;
    try {
        databasePath = AppDatabase::defaultDatabaseURL("ledra");
    } catch (const std::exception& error) {
        writeAll(STDERR_FILENO, std::string("ledra-mcp: ") + error.what() + "\n");
        return 1;
    }

    std::optional<AppDatabase> database;
    try {
        database.emplace(AppDatabase::makeReadOnly(databasePath));
    } catch (const std::exception& error) {
        writeAll(STDERR_FILENO, startupFailureText(databasePath, error));
        return 1;
    }

    const McpServer server = makeLedraServer(InvoiceQueries(*database));
    std::ios::sync_with_stdio(false);
    server.serve(std::cin, [](std::string_view line) {
        std::string message(line);
        message += '\n';
        return writeAll(STDOUT_FILENO, message);
    });
    return 0;
}

} // namespace ledra

int main() {
    try {
        return ledra::LedraMCP::main();
    } catch (const std::exception& error) {
        std::string message = std::string("ledra-mcp: ") + error.what() + "\n";
        (void)::write(STDERR_FILENO, message.data(), message.size());
        return 1;
    }
}
