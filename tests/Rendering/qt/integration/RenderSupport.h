// Helpers of the renderer's integration tests: a private TMPDIR per test, the
// render folders in it, and poppler/qpdf run over the PDF bytes.
#pragma once

#include "Platform/Files.h"
#include "Support/ProcessSupport.h"

#include <QByteArray>
#include <QEventLoop>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ledra::testing {

// Runs the event loop until `task` ends; returns its result or rethrows its
// exception (QCoro::waitFor of this QCoro version loses exceptions). Every render ends
// within its time limit (30 s at most here) and the replacement of a busy page; a task
// still running after `limit` is a fault, and the test process ends at once with the
// reason rather than hanging until CTest's limit (the task's frame refers to this call,
// which cannot return before it ends).
template <class T>
T awaitTask(QCoro::Task<T> task, std::chrono::seconds limit = std::chrono::seconds(120)) {
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done) {
        std::fprintf(stderr, "awaitTask: the task did not end within %lld s\n", static_cast<long long>(limit.count()));
        std::fflush(stdout);
        std::abort();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*result);
}

// Points TMPDIR at a fresh folder for the test's life, so its render folders can be counted.
class ScopedTemporaryRoot {
public:
    ScopedTemporaryRoot() {
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr) {
            old_ = old;
            hadOld_ = true;
        }
        ::setenv("TMPDIR", root_.path().c_str(), 1);
    }
    ~ScopedTemporaryRoot() {
        if (hadOld_) {
            ::setenv("TMPDIR", old_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    const std::filesystem::path& path() const { return root_.path(); }

    std::vector<std::filesystem::path> renderFolders() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(root_.path())) {
            if (entry.path().filename().string().rfind("ledra-render-", 0) == 0) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

private:
    TemporaryDirectory root_;
    std::string old_;
    bool hadOld_ = false;
};

// The PDF bytes as a file that poppler and qpdf can read, removed with the object.
class PdfFile {
public:
    explicit PdfFile(const QByteArray& bytes) : path_(folder_.path() / "render.pdf") {
        writeFileAtomically(path_, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    }
    std::string quotedPath() const { return shellQuoted(path_.string()); }

    std::string info() const { return runShell("pdfinfo " + quotedPath()).output; }
    std::string text() const { return runShell("pdftotext -layout " + quotedPath() + " -").output; }
    // The text in reading order with every run of white space as one space, so
    // that texts wrapped inside a table cell still read as written.
    std::string flatText() const {
        const std::string raw = runShell("pdftotext " + quotedPath() + " -").output;
        std::string flat;
        for (const char c : raw) {
            const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
            if (!blank) {
                flat += c;
            } else if (!flat.empty() && flat.back() != ' ') {
                flat += ' ';
            }
        }
        return flat;
    }
    std::string fonts() const { return runShell("pdffonts " + quotedPath()).output; }
    ProcessResult qpdfCheck() const { return runShell("qpdf --check " + quotedPath()); }
    int pageCount() const {
        const std::string text = info();
        const auto at = text.find("Pages:");
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 6);
    }

private:
    TemporaryDirectory folder_;
    std::filesystem::path path_;
};

// Every font line of pdffonts says "yes" in its "emb" column.
inline void expectOnlyEmbeddedFonts(const std::string& pdffontsOutput) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < pdffontsOutput.size()) {
        const size_t end = pdffontsOutput.find('\n', start);
        lines.push_back(pdffontsOutput.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    ASSERT_GE(lines.size(), 3u) << pdffontsOutput; // header, rule, at least one font
    const size_t embColumn = lines[0].find("emb");
    ASSERT_NE(embColumn, std::string::npos) << pdffontsOutput;
    for (size_t i = 2; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        EXPECT_EQ(lines[i].substr(embColumn, 3), "yes") << lines[i];
    }
}

} // namespace ledra::testing
