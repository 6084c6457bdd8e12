// Small helpers shared by the test binaries.
#pragma once

#include "Platform/Sql.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ledra::testing {

// Runs `fn` and returns the SqlError it throws; records a failure when it throws none.
template <class F>
sql::SqlError expectSqlError(F&& fn) {
    try {
        fn();
    } catch (const sql::SqlError& error) {
        return error;
    }
    ADD_FAILURE() << "expected an SqlError";
    return sql::SqlError(0, "none");
}

// A golden text file's content without its final line feed. A golden file that
// cannot be read fails the test (it throws) instead of comparing against "".
inline std::string goldenText(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("golden file missing or unreadable: " + path);
    }
    std::stringstream text;
    text << file.rdbuf();
    std::string content = text.str();
    if (!content.empty() && content.back() == '\n') {
        content.pop_back();
    }
    return content;
}

} // namespace ledra::testing
