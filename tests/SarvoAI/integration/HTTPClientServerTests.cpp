// The language-model layer's HTTP client against scripted servers on 127.0.0.1.
#include "Platform/Async.h"
#include "SarvoAI/HTTPClient.h"
#include "SarvoAI/RetryingHTTPClient.h"
#include "SarvoAI/SarvoAILog.h"
#include "Support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ledra;
using namespace std::chrono_literals;
using ledra::testing::CannedResponse;
using ledra::testing::LoopbackServer;
using ledra::testing::ReceivedRequest;

namespace {

using Clock = std::chrono::steady_clock;

std::string url(const LoopbackServer& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

// One chunk of a chunked body, on the wire.
std::string chunk(std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return std::string(size) + std::string(data) + "\r\n";
}

// A chunked answer whose pieces go out after their pauses.
CannedResponse chunked(int status, std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces) {
    return CannedResponse{.status = status, .headers = {{"Transfer-Encoding", "chunked"}}, .pieces = std::move(pieces)};
}

struct StreamRecord {
    std::mutex mutex;
    std::vector<std::string> events; // "head <status>" or "line <text>"
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
};

http::ResponseHead readLines(const HTTPRequest& request, StreamRecord& record, const CancellationToken& cancel = {},
                             std::function<void(std::string_view)> also = {}) {
    return streamLines(
        *sharedHTTPSession(), request, cancel,
        [&](const http::ResponseHead& head) { record.add("head " + std::to_string(head.status)); },
        [&](std::string_view line) {
            record.add("line " + std::string(line));
            if (also) also(line);
        });
}

template <class F>
http::HttpError expectHttpError(F&& fn) {
    try {
        fn();
    } catch (const http::HttpError& error) {
        return error;
    }
    ADD_FAILURE() << "expected an HttpError";
    return http::HttpError(http::HttpError::Kind::transfer, 0, "none");
}

} // namespace

TEST(AIHTTPClient, OneShotRequestReturnsEveryStatusWithItsBody) {
    LoopbackServer server([](const ReceivedRequest& request) {
        if (request.target == "/fail") return CannedResponse{.status = 500, .body = "{\"error\":\"boom\"}"};
        return CannedResponse{.status = 200, .headers = {{"X-Model", "haiku"}}, .body = "{\"ok\":true}"};
    });
    URLSessionHTTPClient client;
    auto response = client.data({.method = "POST",
                                 .url = url(server, "/v1/messages"),
                                 .headers = {{"x-api-key", "sk-test"}, {"content-type", "application/json"}},
                                 .body = "{\"max_tokens\":5}"},
                                {});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("x-model"), "haiku");
    EXPECT_EQ(response.body, "{\"ok\":true}");
    auto failed = client.data({.url = url(server, "/fail")}, {});
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "{\"error\":\"boom\"}");

    ASSERT_TRUE(server.waitForRequests(2));
    const auto sent = server.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/messages");
    EXPECT_EQ(sent.header("x-api-key"), "sk-test");
    EXPECT_EQ(sent.body, "{\"max_tokens\":5}");
}

TEST(AIHTTPClient, RedirectsStayWithinTheOriginAndOnHttp) {
    LoopbackServer elsewhere([](const ReceivedRequest&) { return CannedResponse{.status = 200, .body = "stolen"}; });
    const std::string foreign = url(elsewhere, "/collect");
    LoopbackServer server([&](const ReceivedRequest& request) {
        if (request.target == "/old") return CannedResponse{.status = 301, .headers = {{"Location", "/new"}}};
        if (request.target == "/away") return CannedResponse{.status = 302, .headers = {{"Location", foreign}}};
        if (request.target == "/file")
            return CannedResponse{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}};
        return CannedResponse{.status = 200, .body = "moved here"};
    });
    URLSessionHTTPClient client;
    EXPECT_EQ(client.data({.url = url(server, "/old")}, {}).body, "moved here");

    auto away = client.data({.url = url(server, "/away"), .headers = {{"x-api-key", "sk-secret"}}}, {});
    EXPECT_EQ(away.status, 302);
    EXPECT_EQ(client.data({.url = url(server, "/file")}, {}).status, 302);
    EXPECT_EQ(elsewhere.connectionCount(), 0) << "the key must not travel to another server";

    // A base address from the settings cannot make the client read files or speak other protocols.
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        EXPECT_EQ(expectHttpError([&] { client.data({.url = address}, {}); }).kind(),
                  http::HttpError::Kind::invalidRequest)
            << address;
    }
}

TEST(AIHTTPClient, StreamsLinesAsTheyArriveWithTheHeadFirst) {
    LoopbackServer server([](const ReceivedRequest&) {
        return chunked(200, {{0ms, chunk("event: ping\r\ndata: {\"a\":1}\r")},
                             {0ms, chunk("\n\ndata: {\"b\"")},
                             {300ms, chunk(":2}\nlast")},
                             {0ms, "0\r\n\r\n"}});
    });
    StreamRecord record;
    Clock::time_point firstLine{};
    const auto start = Clock::now();
    auto head = readLines({.method = "POST", .url = url(server, "/stream")}, record, {}, [&](std::string_view) {
        if (firstLine == Clock::time_point{}) firstLine = Clock::now();
    });
    const auto end = Clock::now();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(record.events, (std::vector<std::string>{"head 200", "line event: ping", "line data: {\"a\":1}", "line ",
                                                       "line data: {\"b\":2}", "line last"}));
    EXPECT_GE(end - firstLine, 200ms) << "the first lines must arrive before the server's pause ends";
    EXPECT_LT(firstLine - start, 250ms);
}

TEST(AIHTTPClient, ErrorStatusIsKnownBeforeTheBody) {
    LoopbackServer server([](const ReceivedRequest&) {
        return chunked(529, {{0ms, chunk("{\"type\":\"error\",\n\"message\":\"overloaded\"}")}, {0ms, "0\r\n\r\n"}});
    });
    StreamRecord record;
    EXPECT_EQ(readLines({.url = url(server, "/")}, record).status, 529);
    EXPECT_EQ(record.events,
              (std::vector<std::string>{"head 529", "line {\"type\":\"error\",", "line \"message\":\"overloaded\"}"}));
}

TEST(AIHTTPClient, IdleTimeoutEndsAStalledStreamButNotASlowOne) {
    LoopbackServer server([](const ReceivedRequest& request) {
        if (request.target == "/stall") return chunked(200, {{0ms, chunk("data: 1\n")}, {10s, chunk("data: 2\n")}});
        // Longer than the idle limit in total, but never silent for that long.
        return chunked(200, {{0ms, chunk("a\n")},
                             {150ms, chunk("b\n")},
                             {150ms, chunk("c\n")},
                             {150ms, chunk("d\n")},
                             {0ms, "0\r\n\r\n"}});
    });
    StreamRecord slow;
    readLines({.url = url(server, "/slow"), .timeout = 400ms}, slow);
    EXPECT_EQ(slow.events.size(), 5u);

    StreamRecord stalled;
    const auto start = Clock::now();
    auto error = expectHttpError([&] { readLines({.url = url(server, "/stall"), .timeout = 300ms}, stalled); });
    EXPECT_EQ(error.kind(), http::HttpError::Kind::idleTimedOut);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(stalled.events, (std::vector<std::string>{"head 200", "line data: 1"}));
}

TEST(AIHTTPClient, CancellationInTheMiddleOfAStreamAbortsTheTransfer) {
    LoopbackServer server([](const ReceivedRequest&) {
        return chunked(200, {{0ms, chunk("data: first\n")}, {20s, chunk("data: never\n")}});
    });
    CancellationSource source;
    StreamRecord record;
    const auto start = Clock::now();
    std::thread canceller;
    auto error = expectHttpError([&] {
        readLines({.url = url(server, "/")}, record, source.token(), [&](std::string_view) {
            canceller = std::thread([&] {
                std::this_thread::sleep_for(50ms);
                source.cancel();
            });
        });
    });
    canceller.join();
    EXPECT_EQ(error.kind(), http::HttpError::Kind::cancelled);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(record.events, (std::vector<std::string>{"head 200", "line data: first"}));
}

TEST(AIHTTPClient, DroppedConnectionFailsAfterTheLinesThatCame) {
    // The chunked body never gets its final chunk: the server hangs up.
    LoopbackServer server([](const ReceivedRequest&) { return chunked(200, {{0ms, chunk("data: one\ndata: tw")}}); });
    StreamRecord record;
    auto error = expectHttpError([&] { readLines({.url = url(server, "/")}, record); });
    EXPECT_NE(error.kind(), http::HttpError::Kind::cancelled);
    EXPECT_EQ(record.events, (std::vector<std::string>{"head 200", "line data: one"}));
}

TEST(AIHTTPClient, RetriesOverloadedAnswersHonouringRetryAfter) {
    std::atomic<int> count{0};
    LoopbackServer server([&](const ReceivedRequest&) {
        switch (count++) {
        case 0: return CannedResponse{.status = 429, .headers = {{"Retry-After", "0.2"}}, .body = "slow down"};
        case 1: return CannedResponse{.status = 503, .body = "busy"};
        default: return CannedResponse{.status = 200, .body = "answer"};
        }
    });
    std::vector<std::string> log;
    std::mutex logMutex;
    SarvoAILog::setSink([&](SarvoAILog::Level, std::string_view message) {
        std::lock_guard lock(logMutex);
        log.emplace_back(message);
    });
    const auto sleep = RetryingHTTPClient::cancellableSleep();
    std::vector<double> waits;
    RetryingHTTPClient client(std::make_shared<URLSessionHTTPClient>(), RetryingHTTPClient::Policy::make(3, 0.05),
                              [&](double seconds, const CancellationToken& cancel) {
                                  waits.push_back(seconds);
                                  sleep(seconds, cancel);
                              });
    const auto start = Clock::now();
    auto response = client.data({.url = url(server, "/v1/messages"), .headers = {{"x-api-key", "sk-secret-key"}}}, {});
    SarvoAILog::setSink(SarvoAILog::defaultSink);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "answer");
    EXPECT_EQ(waits, (std::vector<double>{0.2, 0.1}));
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"HTTP 429 \u2014 Retry 1/3 nach Backoff",
                                             "HTTP 503 \u2014 Retry 2/3 nach Backoff"}));
}

TEST(AIHTTPClient, SecretsStayOutOfErrorsAndLogLines) {
    int closedPort;
    {
        LoopbackServer gone([](const ReceivedRequest&) { return CannedResponse{}; });
        closedPort = gone.port();
    }
    std::vector<std::string> log;
    SarvoAILog::setSink([&](SarvoAILog::Level, std::string_view message) { log.emplace_back(message); });
    RetryingHTTPClient client(std::make_shared<URLSessionHTTPClient>(), RetryingHTTPClient::Policy::make(2, 0),
                              RetryingHTTPClient::cancellableSleep());
    auto error = expectHttpError([&] {
        client.data({.method = "POST",
                     .url = "http://127.0.0.1:" + std::to_string(closedPort) + "/v1/messages",
                     .headers = {{"x-api-key", "sk-ant-secret"}, {"Authorization", "Bearer tok-secret"}},
                     .body = "{\"prompt\":\"private\"}"},
                    {});
    });
    SarvoAILog::setSink(SarvoAILog::defaultSink);
    ASSERT_EQ(log.size(), 1u);
    for (const std::string& text : {std::string(error.what()), log[0]}) {
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_EQ(text.find("private"), std::string::npos) << text;
    }
}
