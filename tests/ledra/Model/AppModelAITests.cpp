// The model's AI wording: the chat client of each backend, and the suggestions over a
// fake Ollama server on 127.0.0.1 and a fake `claude` command, with recaps from a
// temporary suite container.
#include "LedraModel/AppModel.h"

#include "Support/LoopbackServer.h"
#include "Support/SuiteFixture.h"

#include "Platform/Calendar.h"
#include "Platform/Files.h"
#include "SarvoAI/ClaudeCode.h"
#include "SarvoAI/Ollama.h"
#include "SarvoAI/SummarizationError.h"
#include "Support/ScopedVariable.h"

#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace ledra;
using namespace ledra::app;
using ledra::testing::CannedResponse;
using ledra::testing::LoopbackServer;
using ledra::testing::ReceivedRequest;
using ledra::testing::SuiteFixtureBuilder;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Engagement titles only; nothing else of the suite is read here.
class TitlesSuite final : public SuiteAccess {
public:
    std::map<std::string, std::string> titles;
    std::vector<OrgOption> organizations() const override { return {}; }
    std::vector<EngagementOption> engagements(bool) const override { return {}; }
    std::map<std::string, std::string> engagementTitles() const override { return titles; }
    TimeEntryQueryResult timeEntries() const override { return {}; }
    void refreshDrafts(const AppDatabase&, std::stop_token) const override {}
};

using ledra::testing::ScopedVariable;

TimePoint berlinNoon(int year, int month, int day) { return Calendar::berlin().date(year, month, day, 12); }

InvoiceLineRecord line(std::string id, std::string invoiceID, int64_t position, std::string origin,
                       std::optional<int64_t> minutes, std::optional<std::string> description,
                       std::vector<std::string> meetings = {}) {
    return InvoiceLineRecord{
        .id = std::move(id),
        .invoiceID = std::move(invoiceID),
        .position = position,
        .origin = std::move(origin),
        .description = std::move(description),
        .quantityMinutes = minutes,
        .unit = "hours",
        .unitPriceCents = 10000,
        .taxTreatment = "standard19",
        .netCents = minutes.value_or(0) * 10000 / 60,
        .sourceMeetingURNsJSON = meetings.empty() ? std::nullopt : std::optional(nlohmann::json(meetings).dump()),
    };
}

std::string meetingURN(const std::string& id) { return SuiteFixtureBuilder::meetingURN(id).description(); }

// Whether the process runs (a zombie that nobody reaped has ended).
bool isRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Whether the process has ended within a few seconds (a killed process needs a moment
// to be gone).
bool endsSoon(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (isRunning(pid)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

pid_t readPid(const fs::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Waits until the file exists; false after `limit`.
bool waitForFile(const fs::path& file, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A `claude` that writes its pid and its sleeping child's pid, marks <root>/started
// and then never answers.
std::string hungClaude(const fs::path& root) {
    const std::string r = root.string();
    return "cat > /dev/null\necho $$ > '" + r + "/claude.pid'\nsleep 600 &\necho $! > '" + r + "/sleep.pid'\n: > '" + r
           + "/started'\nwait";
}

// A fake Ollama server whose chat answer trickles one byte every 200 ms for minutes
// (never idle long enough for a silence limit); the chat request marks <root>/started.
struct TricklingOllama {
    explicit TricklingOllama(fs::path folder) : root(std::move(folder)) {}
    const fs::path root;
    LoopbackServer server{[this](const ReceivedRequest& request) {
        if (request.target == "/api/tags") {
            return CannedResponse{.body = R"({"models": [{"name": "test-model", "model": "test-model"}]})"};
        }
        std::ofstream(root / "started").flush();
        CannedResponse trickle{.status = 200, .headers = {}, .body = {}, .delay = 0ms, .pieces = {}};
        for (int i = 0; i < 1500; ++i)
            trickle.pieces.push_back({200ms, " "});
        return trickle;
    }};
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
};

// A fake Ollama server that has `installed` and answers every chat with `answer`.
struct FakeOllama {
    std::string installed = "test-model";
    std::string answer;
    LoopbackServer server{[this](const ReceivedRequest& request) {
        if (request.target == "/api/tags") {
            return CannedResponse{.body = R"({"models": [{"name": ")" + installed + R"(", "model": ")" + installed
                                          + R"("}]})"};
        }
        return CannedResponse{
            .body = nlohmann::json{{"message", {{"role", "assistant"}, {"content", answer}}}, {"done", true}}.dump()};
    }};

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
    // The user prompt of every chat request, in order.
    std::vector<std::string> prompts() const {
        std::vector<std::string> result;
        for (const auto& request : server.requests()) {
            if (request.target != "/api/chat") continue;
            result.push_back(nlohmann::json::parse(request.body).at("messages").at(1).at("content"));
        }
        return result;
    }
};

class AppModelAITest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    fs::path root = fs::path(dir.path().toStdString());
    fs::path home = root / "home";
    fs::path container = root / "container";
    ScopedVariable homeVariable{"HOME", home.c_str()};
    ScopedVariable dataHome{"XDG_DATA_HOME", nullptr};
    ScopedVariable path{"PATH", (root / "empty-bin").c_str()};
    ScopedVariable suiteContainer{"SARVO_CONTAINER", container.c_str()};
    // No Secret Service: the keychain holds no API key.
    ScopedVariable bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ledra-no-bus"};
    std::shared_ptr<TitlesSuite> suite = std::make_shared<TitlesSuite>();
    std::unique_ptr<AppModel> model;

    void SetUp() override {
        fs::create_directories(home / ".local/bin");
        fs::create_directories(root / "empty-bin");
        fs::create_directories(container / "recaps");
        suite->titles = {{"e1", "Relaunch Website"}};
        model = std::make_unique<AppModel>(AppModelOptions{
            .settingsFile = dir.filePath("ledra.ini"),
            .databaseFile = root / "data/ledra.sqlite",
            .suite = suite,
        });
    }
    void TearDown() override {
        if (model) model->waitForBackgroundWork();
    }

    void insert(const InvoiceRecord& record, const std::vector<InvoiceLineRecord>& lines) {
        model->db().writer()->write([&](sql::Connection& connection) {
            record.insert(connection);
            for (const auto& l : lines)
                l.insert(connection);
        });
    }
    static InvoiceRecord draft(std::string id, std::optional<std::string> engagement, std::optional<TimePoint> start,
                               std::optional<TimePoint> end) {
        return InvoiceRecord{.id = std::move(id),
                             .state = "draft",
                             .orgURN = "sarvo:core/org/acme",
                             .engagementURN =
                                 engagement ? std::optional("sarvo:core/engagement/" + *engagement) : std::nullopt,
                             .deliveryStart = start,
                             .deliveryEnd = end,
                             .currencyCode = "EUR",
                             .createdAt = berlinNoon(2025, 6, 30)};
    }
    void load(const std::string& invoiceID) { QCoro::waitFor(model->loadLines(QString::fromStdString(invoiceID))); }

    void useOllama(const FakeOllama& ollama) {
        model->aiSettings().setBackend(AIBackend::ollama);
        model->aiSettings().setOllamaBaseURL(QString::fromStdString(ollama.baseURL()));
        model->aiSettings().setOllamaModel(QString::fromStdString(ollama.installed));
    }
    // The suggestions, or what the operation threw, rethrown here (QCoro::waitFor would
    // wait forever for a task that throws).
    std::vector<LineSuggestion> suggest(const std::string& invoiceID) {
        Outcome outcome = QCoro::waitFor(capture(model->suggestDescriptions(QString::fromStdString(invoiceID))));
        if (outcome.error) std::rethrow_exception(outcome.error);
        return outcome.value;
    }
    struct Outcome {
        std::vector<LineSuggestion> value;
        std::exception_ptr error;
    };
    static QCoro::Task<Outcome> capture(QCoro::Task<std::vector<LineSuggestion>> task) {
        std::exception_ptr error;
        try {
            std::vector<LineSuggestion> value = co_await task;
            co_return Outcome{.value = std::move(value), .error = nullptr};
        } catch (...) {
            error = std::current_exception();
        }
        co_return Outcome{.value = {}, .error = error};
    }

    fs::path script(const fs::path& file, const std::string& body) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        ::chmod(file.c_str(), 0755);
        return file;
    }
};

// ---- makeChatClient, one backend at a time

TEST_F(AppModelAITest, UnusableBackendsGiveNoClientAndTheirReasonInLastError) {
    struct Case {
        AIBackend backend;
        QString text;
    };
    const std::vector<Case> cases = {
        {AIBackend::appleIntelligence, QStringLiteral("Apple Intelligence requires macOS 26 or later.")},
        {AIBackend::claudeAPI,
         QStringLiteral("Kein Anthropic-API-Key hinterlegt — bitte in den Einstellungen (AI) ergänzen.")},
        {AIBackend::claudeCode, QStringLiteral("Das `claude`-CLI wurde nicht gefunden — bitte Claude Code "
                                               "installieren oder ein anderes Backend wählen.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.backend).toStdString());
        // A claude command installed in a system folder would be found.
        if (c.backend == AIBackend::claudeCode && ClaudeCodeLocator::isAvailable("claude")) continue;
        model->setLastError(QStringLiteral("ältere Meldung"));
        model->aiSettings().setBackend(c.backend);
        EXPECT_EQ(model->makeChatClient(), nullptr);
        EXPECT_EQ(model->lastError(), c.text);
        // suggestDescriptions throws the same text as AIBackendError.
        try {
            suggest("none");
            ADD_FAILURE() << "expected AIBackendError";
        } catch (const AIBackendError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), c.text);
        }
    }
}

TEST_F(AppModelAITest, ClaudeCodeRunsTheFileTheLocatorFound) {
    const fs::path claude =
        script(home / ".local/bin/claude", "cat > /dev/null\nprintf '%s' \"$0\" > '" + (root / "argv0").string()
                                               + "'\nprintf '%s' '[{\"position\": 1, \"beschreibung\": \"Per CLI\"}]'");
    model->aiSettings().setBackend(AIBackend::claudeCode);

    const auto chat = std::dynamic_pointer_cast<ClaudeCodeChat>(model->makeChatClient());
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->executable(), claude.string());
    EXPECT_TRUE(fs::path(chat->executable()).is_absolute());
    EXPECT_EQ(chat->model(), "claude-haiku-4-5");

    insert(draft("inv-1", std::nullopt, std::nullopt, std::nullopt), {line("a1", "inv-1", 1, "auto", 60, "Alt")});
    load("inv-1");
    EXPECT_EQ(suggest("inv-1"), (std::vector<LineSuggestion>{{"a1", "Per CLI"}}));
    EXPECT_EQ(readFile(root / "argv0"), claude.string());
}

TEST_F(AppModelAITest, OllamaFallsBackToTheDefaultsAndNeverFails) {
    struct Case {
        QString baseURL;
        QString modelName;
        std::string expectedURL;
        std::string expectedModel;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("kein url"), QString(), OllamaDefaults::baseURL, OllamaDefaults::model},
        {QString(), QStringLiteral(" llama3 "), OllamaDefaults::baseURL, " llama3 "},
        {QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("mistral"), "http://127.0.0.1:9/", "mistral"},
    };
    model->aiSettings().setBackend(AIBackend::ollama);
    model->setLastError(std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baseURL.toStdString());
        model->aiSettings().setOllamaBaseURL(c.baseURL);
        model->aiSettings().setOllamaModel(c.modelName);
        const auto chat = std::dynamic_pointer_cast<OllamaChatClient>(model->makeChatClient());
        ASSERT_NE(chat, nullptr);
        EXPECT_EQ(chat->client().baseURL(), c.expectedURL);
        EXPECT_EQ(chat->client().model(), c.expectedModel);
        EXPECT_EQ(chat->client().contextWindow, 8192);
    }
    EXPECT_EQ(model->lastError(), std::nullopt);
}

// ---- suggestDescriptions over a fake Ollama server

TEST_F(AppModelAITest, OnlyAutomaticLinesReachThePromptWithTheirContext) {
    std::ofstream(container / "recaps/m1.md") << "# Kickoff\nWir planen den Relaunch.";
    std::ofstream(container / "recaps/m3.md") << "Bad \xff\xfe bytes";
    FakeOllama ollama;
    ollama.answer = "Hier:\n[{\"position\": 1, \"beschreibung\": \"  Konzeption Relaunch \"},"
                    " {\"position\": 3, \"beschreibung\": \"Umsetzung\"}]";
    useOllama(ollama);
    insert(draft("inv-1", "e1", berlinNoon(2025, 5, 5), berlinNoon(2025, 6, 20)),
           {line("a1", "inv-1", 1, "auto", 90, "Beratung", {meetingURN("m1"), meetingURN("m2"), meetingURN("m3")}),
            line("u1", "inv-1", 2, "user", 30, "Eigene Zeile"), line("a2", "inv-1", 3, "auto", 100, std::nullopt),
            line("t1", "inv-1", 4, "tombstone", 45, "Ausgeblendet"),
            line("a3", "inv-1", 5, "auto", 120, "Umsetzung alt")});
    load("inv-1");

    EXPECT_EQ(suggest("inv-1"), (std::vector<LineSuggestion>{{"a1", "Konzeption Relaunch"}, {"a3", "Umsetzung"}}));

    const auto prompts = ollama.prompts();
    ASSERT_EQ(prompts.size(), 1u);
    const std::string& prompt = prompts[0];
    EXPECT_NE(prompt.find("## Position 1\n- Engagement: Relaunch Website\n- Zeitraum: Mai 2025 – Juni 2025\n"
                          "- Stunden: 1,5\n- Aktuelle Beschreibung: Beratung\n"),
              std::string::npos)
        << prompt;
    EXPECT_NE(prompt.find("## Position 2\n- Engagement: Relaunch Website\n- Zeitraum: Mai 2025 – Juni 2025\n"
                          "- Stunden: 1,67\n- Aktuelle Beschreibung: (keine Angabe)\n"),
              std::string::npos)
        << prompt;
    EXPECT_NE(prompt.find("## Position 3\n- Engagement: Relaunch Website\n- Zeitraum: Mai 2025 – Juni 2025\n"
                          "- Stunden: 2\n- Aktuelle Beschreibung: Umsetzung alt\n"),
              std::string::npos)
        << prompt;
    EXPECT_EQ(prompt.find("## Position 4"), std::string::npos);
    EXPECT_EQ(prompt.find("Eigene Zeile"), std::string::npos);
    EXPECT_EQ(prompt.find("Ausgeblendet"), std::string::npos);
    // The readable recap of a1 in full; the missing and the undecodable one left out.
    EXPECT_NE(prompt.find("  # Kickoff\n  Wir planen den Relaunch.\n"), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find("Bad"), std::string::npos);
    EXPECT_EQ(prompt.find("<recap>"), prompt.rfind("<recap>"));
}

TEST_F(AppModelAITest, PeriodAndEngagementFollowTheInvoice) {
    struct Case {
        std::string name;
        InvoiceRecord invoice;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"one month", draft("m", "e1", berlinNoon(2025, 5, 2), berlinNoon(2025, 5, 30)),
         "- Engagement: Relaunch Website\n- Zeitraum: Mai 2025\n"},
        {"no dates, unknown engagement", draft("n", "e9", std::nullopt, berlinNoon(2025, 5, 30)),
         "- Engagement: (keine Angabe)\n- Zeitraum: (keine Angabe)\n"},
        {"per customer, across the year", draft("c", std::nullopt, berlinNoon(2024, 12, 1), berlinNoon(2025, 1, 31)),
         "- Engagement: (keine Angabe)\n- Zeitraum: Dezember 2024 – Januar 2025\n"},
    };
    FakeOllama ollama;
    ollama.answer = R"([{"position": 1, "beschreibung": "Neu"}])";
    useOllama(ollama);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert(c.invoice, {line(c.invoice.id + "-a", c.invoice.id, 1, "auto", 60, "Alt")});
        load(c.invoice.id);
        EXPECT_EQ(suggest(c.invoice.id), (std::vector<LineSuggestion>{{c.invoice.id + "-a", "Neu"}}));
        const auto prompts = ollama.prompts();
        ASSERT_FALSE(prompts.empty());
        EXPECT_NE(prompts.back().find(c.expected), std::string::npos) << prompts.back();
    }
}

TEST_F(AppModelAITest, NoAutomaticLinesInTheLoadedLinesThrowsNoLinesWithoutARequest) {
    FakeOllama ollama;
    ollama.answer = R"([{"position": 1, "beschreibung": "Neu"}])";
    useOllama(ollama);
    insert(draft("users", "e1", std::nullopt, std::nullopt),
           {line("u1", "users", 1, "user", 60, "Eigene"), line("t1", "users", 2, "tombstone", 60, "Weg")});
    load("users");
    // Stored automatic lines that the model has not loaded do not count.
    insert(draft("unloaded", "e1", std::nullopt, std::nullopt), {line("a1", "unloaded", 1, "auto", 60, "Alt")});
    model->setLastError(std::nullopt);

    for (const std::string id : {"users", "unloaded"}) {
        SCOPED_TRACE(id);
        try {
            suggest(id);
            ADD_FAILURE() << "expected noLines";
        } catch (const LineDescriberError& error) {
            EXPECT_TRUE(error.is<LineDescriberError::NoLines>());
            EXPECT_EQ(error.description(), "Keine automatischen Positionen vorhanden, die die AI ausfüllen könnte.");
        }
    }
    EXPECT_TRUE(ollama.server.requests().empty());
    EXPECT_EQ(model->lastError(), std::nullopt);
}

TEST_F(AppModelAITest, TheBackendErrorWinsOverMissingLines) {
    model->aiSettings().setBackend(AIBackend::appleIntelligence);
    try {
        suggest("no-such-invoice");
        ADD_FAILURE() << "expected AIBackendError";
    } catch (const AIBackendError& error) {
        EXPECT_STREQ(error.what(), "Apple Intelligence requires macOS 26 or later.");
    }
}

TEST_F(AppModelAITest, DescriberAndBackendErrorsArriveUnchanged) {
    FakeOllama ollama;
    ollama.answer = "Leider kein JSON.";
    useOllama(ollama);
    insert(draft("inv-1", "e1", std::nullopt, std::nullopt), {line("a1", "inv-1", 1, "auto", 60, "Alt")});
    load("inv-1");
    try {
        suggest("inv-1");
        ADD_FAILURE() << "expected unparseableResponse";
    } catch (const LineDescriberError& error) {
        ASSERT_TRUE(error.is<LineDescriberError::UnparseableResponse>());
        EXPECT_EQ(std::get<LineDescriberError::UnparseableResponse>(error.value()).raw, "Leider kein JSON.");
    }

    model->aiSettings().setOllamaModel(QStringLiteral("not-installed"));
    EXPECT_THROW(suggest("inv-1"), SummarizationError);
}

// ---- deadline and cancel of a description request

TEST_F(AppModelAITest, ARequestThatNeverEndsHitsTheDeadlineWithTheTimeOutError) {
    model.reset();
    model = std::make_unique<AppModel>(AppModelOptions{
        .settingsFile = dir.filePath("ledra.ini"),
        .databaseFile = root / "data/ledra.sqlite",
        .suite = suite,
        // Long enough for the fake to start under a loaded test run, short for a test.
        .aiRequestDeadline = 2s,
    });
    insert(draft("inv-1", "e1", std::nullopt, std::nullopt), {line("a1", "inv-1", 1, "auto", 60, "Alt")});
    load("inv-1");

    struct Case {
        std::string name;
        std::function<void()> use;
    };
    TricklingOllama ollama(root);
    const std::vector<Case> cases = {
        {"ollama trickling bytes",
         [&] {
             model->aiSettings().setBackend(AIBackend::ollama);
             model->aiSettings().setOllamaBaseURL(QString::fromStdString(ollama.baseURL()));
             model->aiSettings().setOllamaModel(QStringLiteral("test-model"));
         }},
        {"claude not answering",
         [&] {
             script(home / ".local/bin/claude", hungClaude(root));
             model->aiSettings().setBackend(AIBackend::claudeCode);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root / "started");
        c.use();
        try {
            suggest("inv-1");
            ADD_FAILURE() << "expected the time-out error";
        } catch (const SummarizationError& error) {
            EXPECT_TRUE(error.is<SummarizationError::TimedOut>()) << error.what();
        }
        EXPECT_TRUE(fs::exists(root / "started"));
    }
    // The child and its own child ended with the request.
    EXPECT_TRUE(endsSoon(readPid(root / "claude.pid")));
    EXPECT_TRUE(endsSoon(readPid(root / "sleep.pid")));
}

TEST_F(AppModelAITest, CancellingARequestEndsTheClaudeChildAndItsGroup) {
    script(home / ".local/bin/claude", hungClaude(root));
    model->aiSettings().setBackend(AIBackend::claudeCode);
    insert(draft("inv-1", "e1", std::nullopt, std::nullopt), {line("a1", "inv-1", 1, "auto", 60, "Alt")});
    load("inv-1");

    CancellationSource cancel;
    Outcome outcome;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        outcome = co_await capture(model->suggestDescriptions(QStringLiteral("inv-1"), cancel.token()));
        done = true;
    };
    auto task = run();
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(root / "started") && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(fs::exists(root / "started"));
    cancel.cancel();
    while (!done && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(done);
    ASSERT_TRUE(outcome.error);
    EXPECT_THROW(std::rethrow_exception(outcome.error), OperationCancelled);
    EXPECT_TRUE(endsSoon(readPid(root / "claude.pid")));
    EXPECT_TRUE(endsSoon(readPid(root / "sleep.pid")));
}

// The desktop program quits while "Optimieren" waits: a child process releases its
// model during a request that never ends and must exit at once, leaving no `claude`.
TEST_F(AppModelAITest, ReleasingTheModelDuringARequestEndsItAndTheProgramQuits) {
    for (const std::string backend : {"claude", "ollama"}) {
        SCOPED_TRACE(backend);
        const fs::path childRoot = root / ("quit-" + backend);
        fs::create_directories(childRoot / "home/.local/bin");
        script(childRoot / "home/.local/bin/claude", hungClaude(childRoot));
        TricklingOllama ollama(childRoot);

        std::vector<std::string> arguments = {LEDRA_AI_QUIT_CHILD, childRoot.string(), backend, ollama.baseURL()};
        std::vector<std::string> environment = {"HOME=" + (childRoot / "home").string(),
                                                "PATH=" + (root / "empty-bin").string(),
                                                "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ledra-no-bus"};
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t child = -1;
        ASSERT_EQ(::posix_spawn(&child, LEDRA_AI_QUIT_CHILD, nullptr, nullptr, argv.data(), envp.data()), 0);

        ASSERT_TRUE(waitForFile(childRoot / "started", 20s));
        // From here the child releases its model and returns from main.
        const auto limit = std::chrono::steady_clock::now() + 3s;
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(10ms);
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "the program was still running 3 s after releasing its model";
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        if (backend == "claude") {
            EXPECT_TRUE(endsSoon(readPid(childRoot / "claude.pid")));
            EXPECT_TRUE(endsSoon(readPid(childRoot / "sleep.pid")));
            ::kill(readPid(childRoot / "sleep.pid"), SIGKILL);
            ::kill(readPid(childRoot / "claude.pid"), SIGKILL);
        }
    }
}

} // namespace
