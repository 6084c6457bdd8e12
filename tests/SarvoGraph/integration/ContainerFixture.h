// A fresh suite container for each test, with the checks every store test ends with.
#pragma once

#include "Platform/Files.h"
#include "Platform/Sql.h"
#include "SarvoGraph/Sarvo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace ledra::testing {

// Runs FTS5's integrity-check and SQLite's integrity_check on a projection file.
inline void expectProjectionIntact(const std::filesystem::path& file) {
    sql::Connection connection(file.string(), sql::OpenMode::readWrite);
    connection.execute("INSERT INTO nodes_fts(nodes_fts) VALUES ('integrity-check')");
    EXPECT_EQ(connection.fetchValue<std::string>("PRAGMA integrity_check"), "ok") << file;
}

// Sets the file's modification time `age` into the past.
inline void ageFile(const std::filesystem::path& file, std::chrono::seconds age) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age.count();
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

class ContainerTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    std::filesystem::path container = folder.path() / "container";

    void SetUp() override { graph::SarvoContainer::setOverrideURL(container); }

    // Every projection left in the container passes the FTS5 and SQLite checks.
    void TearDown() override {
        std::error_code error;
        if (std::filesystem::exists(container, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(container)) {
                if (entry.path().filename().string().ends_with(".projection.sqlite")) {
                    expectProjectionIntact(entry.path());
                }
            }
        }
        graph::SarvoContainer::setOverrideURL(std::nullopt);
    }
};

} // namespace ledra::testing
