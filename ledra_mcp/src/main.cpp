// ledra-mcp: lets an AI assistant list, show and search the invoices of the
// desktop program over MCP (JSON-RPC 2.0, one message per line on stdin/stdout).
// It opens the invoice database read-only and never writes anywhere.

#include "LedraMCPCore/InvoiceQueries.h"
#include "LedraMCPCore/LedraTools.h"
#include "LedraMCPCore/MCPTexts.h"
#include "Platform/Files.h"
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
    } catch (const FileError&) {
        // Neither XDG_DATA_HOME (absolute) nor HOME: there is no folder to look in.
        writeAll(STDERR_FILENO, std::string(mcptexts::startupNoDataFolder) + "\n"
                                    + std::string(mcptexts::startupNoDataFolderHint) + "\n");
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

namespace {

constexpr std::string_view usage = R"(Usage: ledra-mcp
  or:  ledra-mcp --help | --version

An MCP server (Model Context Protocol, JSON-RPC 2.0 with one message per line on
standard input and output) with which an AI assistant lists, shows and searches
the invoices of the desktop program Ledra: the tools list_invoices, get_invoice
and search_invoices answer in German Markdown. It opens the invoice database
read-only and writes nothing. An MCP client starts it without arguments; it ends
when standard input ends.

Options:
  -h, --help       show this text and end
  -v, --version    show the version and end
Any other option is refused (exit status 2); other arguments are ignored.

Environment:
  XDG_DATA_HOME    folder of the invoice database ledra/ledra.sqlite (default
                   ~/.local/share, from HOME). MCP clients start servers with a
                   bare environment: pass XDG_DATA_HOME in the client's server
                   configuration when Ledra runs with another one.

Exit status: 0 when standard input has ended, 1 when the invoice database
cannot be opened (the reason is written on standard error), 2 for an unknown
option.
)";

} // namespace

int main(int argc, char** argv) {
    // --help and --version are answered; an option it does not know is refused before it
    // serves, and arguments that are not options (an MCP client may add some) are ignored.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") {
            std::cout << usage;
            return 0;
        }
        if (argument == "--version" || argument == "-v") {
            std::cout << "ledra-mcp " << LEDRA_VERSION << "\n";
            return 0;
        }
        if (argument.size() >= 2 && argument[0] == '-') {
            std::cerr << ledra::mcptexts::unknownOption << argument << "\n\n" << usage;
            return 2;
        }
    }
    try {
        return ledra::LedraMCP::main();
    } catch (const std::exception& error) {
        std::string message = std::string("ledra-mcp: ") + error.what() + "\n";
        (void)::write(STDERR_FILENO, message.data(), message.size());
        return 1;
    }
}
