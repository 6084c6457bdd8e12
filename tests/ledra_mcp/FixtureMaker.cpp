// ledra-mcp-fixture FILE: writes the invoice fixture database at FILE (its folder
// is created), for tests that drive ledra-mcp from outside.

#include "InvoiceFixture.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ledra-mcp-fixture FILE\n";
        return 2;
    }
    try {
        ledra::testing::makeFixtureDatabase(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "ledra-mcp-fixture: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
