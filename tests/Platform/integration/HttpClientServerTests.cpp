// The HTTP client against real HTTP and HTTPS servers on 127.0.0.1.
#include "Platform/Files.h"
#include "Platform/HttpClient.h"
#include "Support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ledra::http {
namespace {

using namespace std::chrono_literals;
using ledra::testing::CannedResponse;
using ledra::testing::LoopbackServer;
using ledra::testing::ReceivedRequest;
using ledra::testing::TestCertificates;

// One temporary folder and one certificate set serve the whole suite. They are made before the
// first test and deleted certificates first, because their files live in the folder.
class HttpClientServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new TemporaryDirectory();
        certificates = new TestCertificates(folder->path(), {"api.example.com"});
    }
    static void TearDownTestSuite() {
        delete certificates;
        delete folder;
    }

    // Trusts the test CA and sends api.example.com to 127.0.0.1.
    static ClientOptions testOptions() {
        return {.caFile = certificates->caFile, .hostAddresses = {{"api.example.com", "127.0.0.1"}}};
    }

    // The URL names the host, not the address, so the TLS name check runs against the certificate.
    // The port is the one the server picked.
    static std::string httpsUrl(const LoopbackServer& server, const std::string& path) {
        return "https://api.example.com:" + std::to_string(server.port()) + path;
    }

    // Returns the HttpError that fn throws. If fn throws nothing, it records a failure and returns
    // a placeholder of kind transfer so the caller's checks can still run. Other exception types
    // propagate.
    template <class F>
    static HttpError expectHttpError(F&& fn) {
        try {
            fn();
        } catch (const HttpError& error) {
            return error;
        }
        ADD_FAILURE() << "expected an HttpError";
        return HttpError(HttpError::Kind::transfer, 0, "none");
    }

    // Set only in SetUpTestSuite; each test reads them while they are alive.
    static inline TemporaryDirectory* folder = nullptr;
    static inline TestCertificates* certificates = nullptr;
};

TEST_F(HttpClientServerTest, PostsOverHttpsAndReadsTheAnswer) {
    LoopbackServer server(
        [](const ReceivedRequest&) {
            return CannedResponse{.status = 201, .headers = {{"X-Answer", "yes"}}, .body = "created"};
        },
        certificates);
    HttpClient client(testOptions());
    // Sent over HTTPS to the loopback server, trusting the test CA through testOptions.
    Response response = client.send({.method = "POST",
                                     .url = httpsUrl(server, "/v1/items?x=1"),
                                     .headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}},
                                     .body = R"({"a":1})"});
    EXPECT_EQ(response.status, 201);
    // Header lookup ignores case: the server sent X-Answer.
    EXPECT_EQ(response.header("x-answer"), "yes");
    EXPECT_EQ(response.body, "created");
    // location is empty for a response that is not a redirect.
    EXPECT_FALSE(response.location);

    ASSERT_EQ(server.requests().size(), 1u);
    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/items?x=1");
    EXPECT_EQ(request.body, R"({"a":1})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // A header with an empty value is sent as empty, not left out.
    EXPECT_EQ(request.header("X-Empty"), "");
    // Host carries the name and the explicit port.
    EXPECT_EQ(request.header("Host"), "api.example.com:" + std::to_string(server.port()));
    // No Expect or Cookie header is added to the request.
    EXPECT_FALSE(request.header("Expect"));
    EXPECT_FALSE(request.header("Cookie"));

    // A POST without a content type gets none from curl either; plain HTTP works too.
    LoopbackServer plain([](const ReceivedRequest&) { return CannedResponse{.status = 204}; });
    // A default-built client, with no CA file or address map, is enough for plain HTTP.
    HttpClient defaultClient;
    auto answer = defaultClient.send(
        {.method = "POST", .url = "http://127.0.0.1:" + std::to_string(plain.port()) + "/", .body = "x"});
    EXPECT_EQ(answer.status, 204);
    EXPECT_FALSE(plain.requests().front().header("Content-Type"));
}

// Without caFile only the system store is trusted, so the test CA's certificate fails with kind
// tls and a nonzero curl code. The error text must contain neither the bearer token nor the
// request body.
TEST_F(HttpClientServerTest, TlsTrustsOnlyTheSystemStoreByDefault) {
    LoopbackServer server([](const ReceivedRequest&) { return CannedResponse{}; }, certificates);
    HttpClient systemStore({.hostAddresses = {{"api.example.com", "127.0.0.1"}}});
    auto error = expectHttpError([&] {
        systemStore.send({.url = httpsUrl(server, "/"),
                          .headers = {{"Authorization", "Bearer sk-secret-key"}},
                          .body = "secret-body"});
    });
    EXPECT_EQ(error.kind(), HttpError::Kind::tls);
    EXPECT_NE(error.curlCode(), 0);
    EXPECT_EQ(std::string(error.what()).find("sk-secret-key"), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find("secret-body"), std::string::npos);

    // The certificate is for api.example.com and 127.0.0.1, not for another name.
    HttpClient otherName({.caFile = certificates->caFile, .hostAddresses = {{"other.example.com", "127.0.0.1"}}});
    EXPECT_EQ(expectHttpError([&] {
                  otherName.send({.url = "https://other.example.com:" + std::to_string(server.port()) + "/"});
              }).kind(),
              HttpError::Kind::tls);
}

TEST_F(HttpClientServerTest, RedirectsComeBackUnlessTheLoopIsAskedFor) {
    LoopbackServer server(
        [](const ReceivedRequest& request) {
            if (request.target == "/start") return CannedResponse{.status = 302, .headers = {{"Location", "/next"}}};
            if (request.target == "/see-other")
                return CannedResponse{.status = 303, .headers = {{"Location", "/next"}}};
            if (request.target == "/keep") return CannedResponse{.status = 307, .headers = {{"Location", "/next"}}};
            if (request.target == "/loop") return CannedResponse{.status = 301, .headers = {{"Location", "/loop"}}};
            if (request.target == "/away")
                return CannedResponse{.status = 308, .headers = {{"Location", "http://elsewhere.example.org/x"}}};
            return CannedResponse{.status = 200, .body = "next"};
        },
        certificates);
    HttpClient client(testOptions());

    // Without a RedirectRule the 3xx comes back as it is, with location resolved to an absolute
    // URL, and only one request reaches the server.
    Response first = client.send({.url = httpsUrl(server, "/start")});
    EXPECT_EQ(first.status, 302);
    EXPECT_EQ(first.location, httpsUrl(server, "/next"));
    EXPECT_EQ(server.requests().size(), 1u);

    Response followed = client.send({.url = httpsUrl(server, "/start")}, RedirectRule{});
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "next");

    // 303 after a POST continues as GET without a body; 307 keeps method and body.
    client.send({.method = "POST", .url = httpsUrl(server, "/see-other"), .body = "payload"}, RedirectRule{});
    client.send({.method = "POST", .url = httpsUrl(server, "/keep"), .body = "payload"}, RedirectRule{});
    auto requests = server.requests();
    // The requests are /start; then /start and /next; then /see-other and /next; then /keep and
    // /next, seven in all. Index 4 is the hop after the 303 and index 6 the hop after the 307.
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[4].method, "GET");
    EXPECT_EQ(requests[4].body, "");
    EXPECT_EQ(requests[6].method, "POST");
    EXPECT_EQ(requests[6].body, "payload");

    // Every hop is put to the check; a refused hop returns the 3xx itself.
    std::vector<std::string> checked;
    // allowHop receives each redirect target before it is followed. Refusing the http target
    // returns the 308 itself, and the check ran once.
    Response refused = client.send({.url = httpsUrl(server, "/away")}, RedirectRule{.allowHop = [&](const Url& url) {
                                       checked.push_back(url.text);
                                       return url.scheme == "https";
                                   }});
    EXPECT_EQ(refused.status, 308);
    EXPECT_EQ(checked, std::vector<std::string>{"http://elsewhere.example.org/x"});

    // /loop redirects to itself, so a limit of 3 ends in tooManyRedirects.
    EXPECT_EQ(expectHttpError([&] {
                  client.send({.url = httpsUrl(server, "/loop")}, RedirectRule{.maxRedirects = 3});
              }).kind(),
              HttpError::Kind::tooManyRedirects);
}

TEST_F(HttpClientServerTest, AddressPolicyEndsTheAttemptBeforeConnecting) {
    LoopbackServer server([](const ReceivedRequest&) { return CannedResponse{}; }, certificates);
    std::vector<std::string> seen;
    auto options = testOptions();
    // The policy gets each resolved peer as raw bytes plus port and refuses every 127.x IPv4
    // address.
    options.addressPolicy = [&](const PeerAddress& peer) {
        seen.push_back(peer.text() + ":" + std::to_string(peer.port));
        return peer.bytes.size() == 4 && peer.bytes[0] != 127;
    };
    HttpClient client(options);
    auto error = expectHttpError([&] { client.send({.url = httpsUrl(server, "/")}); });
    EXPECT_EQ(error.kind(), HttpError::Kind::addressRefused);
    // Consulted once, for the only address the name maps to.
    EXPECT_EQ(seen, std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
    EXPECT_NE(std::string(error.what()).find("127.0.0.1"), std::string::npos);
    // No TCP connection reached the server, so the refusal came before connecting.
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(HttpClientServerTest, StreamsHeadFirstThenChunksAndStopsWhenIdle) {
    LoopbackServer server(
        [](const ReceivedRequest& request) {
            // The second piece comes only after 30 s, so the stream goes silent after its first
            // line.
            if (request.target == "/stall") return CannedResponse{.pieces = {{0ms, "data: 1\n"}, {30s, "data: 2\n"}}};
            // The pieces split a CRLF across two writes and leave the last line without a
            // terminator. The splitter must join the CR with its LF and give the last line from
            // finish.
            return CannedResponse{.headers = {{"Content-Type", "text/event-stream"}},
                                  .pieces = {{0ms, "data: a\r\n"}, {50ms, "data: b\r"}, {50ms, "\ndata: c"}}};
        },
        certificates);
    HttpClient client(testOptions());

    std::vector<std::string> events;
    LineSplitter splitter;
    auto onLine = [&](std::string_view line) { events.push_back("line " + std::string(line)); };
    ResponseHead head =
        client.stream({.url = httpsUrl(server, "/events"), .idleTimeout = 5s},
                      {.onHead = [&](const ResponseHead& h) { events.push_back("head " + std::to_string(h.status)); },
                       .onBody = [&](std::string_view chunk) { splitter.feed(chunk, onLine); }});
    splitter.finish(onLine);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
    // onHead runs before any body chunk. stream also returns the same head.
    EXPECT_EQ(events, (std::vector<std::string>{"head 200", "line data: a", "line data: b", "line data: c"}));

    std::string received;
    auto start = std::chrono::steady_clock::now();
    // An idle limit of 300 ms ends the transfer after the first piece, which has already been
    // delivered to onBody.
    auto error = expectHttpError([&] {
        client.stream({.url = httpsUrl(server, "/stall"), .idleTimeout = 300ms},
                      {.onBody = [&](std::string_view chunk) { received += chunk; }});
    });
    EXPECT_EQ(error.kind(), HttpError::Kind::idleTimedOut);
    EXPECT_EQ(received, "data: 1\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

    // The total timeout bounds a stream that keeps trickling, too.
    EXPECT_EQ(expectHttpError([&] { client.stream({.url = httpsUrl(server, "/stall"), .timeout = 300ms}, {}); }).kind(),
              HttpError::Kind::timedOut);

    // A handler that throws ends the transfer with its own exception.
    EXPECT_THROW(client.stream({.url = httpsUrl(server, "/events")},
                               {.onBody = [](std::string_view) { throw std::logic_error("stop"); }}),
                 std::logic_error);
}

TEST_F(HttpClientServerTest, CancellationAbortsATransferPromptly) {
    // The server holds each response for 60 s after reading the request.
    LoopbackServer server([](const ReceivedRequest&) { return CannedResponse{.delay = 60s}; }, certificates);
    HttpClient client(testOptions());
    CancellationSource source;
    std::jthread canceller([&] {
        // Cancelling only after the server has the request puts the cancel in the middle of the
        // transfer, not before it starts.
        server.waitForRequests(1);
        source.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto error = expectHttpError([&] {
        client.send({.method = "POST", .url = httpsUrl(server, "/slow"), .body = "x", .cancellation = source.token()});
    });
    // Ended by the token with kind cancelled, well before the server's delay.
    EXPECT_EQ(error.kind(), HttpError::Kind::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

} // namespace
} // namespace ledra::http
