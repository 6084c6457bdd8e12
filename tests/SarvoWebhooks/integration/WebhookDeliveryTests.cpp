// Real webhook deliveries to HTTPS receivers on 127.0.0.1. The receivers are
// reached under the public-looking name hooks.example.com, which the test client
// maps to 127.0.0.1; a test-only address policy lets that client connect to the
// one receiver a test means to reach. The production policy refuses it.
#include "SarvoWebhooks/WebhookSchema.h"
#include "SarvoWebhooks/WebhookService.h"
#include "SarvoWebhooks/WebhookTargetCheck.h"

#include "Platform/Files.h"
#include "Platform/Sql.h"
#include "Support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>

namespace ledra {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::TestCertificates;

// Standard output of a shell command, without the final line feed.
std::string commandOutput(const std::string& command) {
    // Reads the pipe until fread returns zero. If popen fails, the result is an empty string,
    // which then fails the comparisons it feeds.
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    ::pclose(pipe);
    // Removes one trailing line feed so the jq and openssl output can be compared with a body that
    // has none.
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// The first IPv4 address of this machine's interfaces outside 127/8; nothing when
// there is none.
std::optional<std::string> ownNonLoopbackIPv4() {
    ifaddrs* list = nullptr;
    // If getifaddrs fails, the result is nullopt, the same as when no address is found.
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    // The loop stops at the first match, so found holds a single address.
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        // s_addr is in network order, so ntohl comes first. Then the top byte is 127 for every
        // address in 127/8.
        if ((ntohl(address.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        found = text;
    }
    ::freeifaddrs(list);
    return found;
}

// A TCP listener on one address of this machine that counts the connections it
// accepts and closes each at once.
class CountingListener {
public:
    // Binds the given address with port zero, so the system picks a free port. getsockname then
    // reads that port back into port_.
    explicit CountingListener(const std::string& address) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in socketAddress{};
        socketAddress.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr);
        // Both bind and listen must succeed. Otherwise the constructor throws before any thread is
        // started.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0
            || ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen on " + address);
        socklen_t length = sizeof socketAddress;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&socketAddress), &length);
        port_ = ntohs(socketAddress.sin_port);
        // The thread polls with a 20 ms timeout so it sees stop_ soon after destruction begins.
        // Each accepted connection is counted and closed without reading.
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) == 1) {
                    const int client = ::accept(fd_, nullptr, nullptr);
                    if (client >= 0) {
                        ++accepted_;
                        ::close(client);
                    }
                }
            }
        });
    }
    // Sets the flag and joins the thread before closing the socket, so the thread never polls a
    // closed descriptor.
    ~CountingListener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// The certificates for hooks.example.com are made once per suite in a shared temporary folder.
// Each test gets a fresh database queue, migrated in SetUp, and a store over it.
class WebhookDeliveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new TemporaryDirectory();
        certificates = new TestCertificates(folder->path(), {"hooks.example.com"});
    }
    // Deletes the certificates before the folder that holds their files.
    static void TearDownTestSuite() {
        delete certificates;
        delete folder;
    }

    void SetUp() override {
        sql::Migrator migrator;
        WebhookSchema::registerMigrations(migrator);
        migrator.migrate(*database);
    }

    // A client that trusts the test CA, maps hooks.example.com to 127.0.0.1 and
    // connects where `policy` allows.
    static WebhookTransport transport(http::AddressPolicy policy) {
        return WebhookService::httpTransport(std::make_shared<const http::HttpClient>(
            http::ClientOptions{.caFile = certificates->caFile,
                                .hostAddresses = {{"hooks.example.com", "127.0.0.1"}},
                                .addressPolicy = std::move(policy)}));
    }
    // Test only: loopback on exactly this receiver's port.
    static WebhookTransport transportTo(const LoopbackServer& receiver) {
        // Captures the port by value, so the policy stays valid as long as the transport and needs
        // no reference to the receiver.
        const int port = receiver.port();
        return transport(
            [port](const http::PeerAddress& peer) { return peer.text() == "127.0.0.1" && peer.port == port; });
    }
    static std::string at(const LoopbackServer& receiver, const std::string& path) {
        return "https://hooks.example.com:" + std::to_string(receiver.port()) + path;
    }

    WebhookConfig config(std::string id, std::string url, std::optional<std::string> secret) {
        // A fixed creation time. It allows three retries and a 10 s timeout, and the only event is
        // invoice_finalized.
        const TimePoint created = *parseStoredTime("2025-03-01 10:00:00.000");
        return WebhookConfig{.id = id,
                             .name = "Hook " + id,
                             .url = std::move(url),
                             .secret = std::move(secret),
                             .events = "invoice_finalized",
                             .isActive = true,
                             .retryAttempts = 3,
                             .timeoutMs = 10000,
                             .createdAt = created,
                             .updatedAt = created};
    }

    static inline TemporaryDirectory* folder = nullptr;
    static inline TestCertificates* certificates = nullptr;

    TemporaryDirectory scratch;
    std::shared_ptr<sql::DatabaseQueue> database = std::make_shared<sql::DatabaseQueue>();
    WebhookStore store{database};
};

TEST_F(WebhookDeliveryTest, ReceiverGetsACompactSortedSignedEnvelope) {
    LoopbackServer receiver(
        [](const ReceivedRequest& request) {
            // Any target but /missing answers 200. /missing is used only by the test request at
            // the end.
            return CannedResponse{.status = request.target == "/missing" ? 404 : 200};
        },
        certificates);
    const std::string secret = "whsec-Test-Secret-42";
    store.save(config("signed", at(receiver, "/signed"), secret));
    store.save(config("plain", at(receiver, "/plain"), std::nullopt));
    // Both configs subscribe to invoice_finalized, so one trigger yields two deliveries. Both go
    // through a transport that may reach only this receiver.
    WebhookService service(store, {.transport = transportTo(receiver)});

    // The data has non-ASCII letters, an ampersand, escaped quotes and nested objects, so the
    // serialisation checks below have more than plain keys to cover.
    nlohmann::json data = {{"number", "RE-2025-007"},
                           {"buyer", {{"name", "Müller & Söhne"}, {"city", "Köln"}}},
                           {"totals", {{"net", 150000}, {"gross", 178500}}},
                           {"lines", {{{"title", "Beratung \"vor Ort\""}, {"minutes", 90}}}}};
    service.trigger("invoice_finalized", data);
    // Waits for the service's attempts and then for the receiver to see both requests, because the
    // delivery happens off this thread.
    service.waitForAttempts();
    ASSERT_TRUE(receiver.waitForRequests(2));

    std::map<std::string, ReceivedRequest> byPath;
    // Indexed by path, because the two deliveries may arrive in either order.
    for (const auto& request : receiver.requests())
        byPath[request.target] = request;
    ASSERT_EQ(byPath.size(), 2u);
    const auto& signedRequest = byPath.at("/signed");
    const std::string bodyFile = (scratch.path() / "body.json").string();
    // Written to a file so that jq and openssl read exactly the received bytes.
    writeFileAtomically(bodyFile, signedRequest.body);

    EXPECT_EQ(signedRequest.method, "POST");
    // jq -cS re-serialises compactly with sorted keys. Equality means the body was already sent in
    // that compact, key-sorted form.
    EXPECT_EQ(commandOutput("jq -cS . '" + bodyFile + "'"), signedRequest.body);
    // Computes the HMAC-SHA256 of the exact body with the config's secret.
    const std::string digest = commandOutput("openssl dgst -sha256 -hmac '" + secret + "' '" + bodyFile + "'");
    // openssl prints the digest after the last space. 64 hex characters are the 32 bytes of
    // SHA-256.
    const std::string hex = digest.substr(digest.rfind(' ') + 1);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(signedRequest.header("X-Webhook-Signature"), "sha256=" + hex);
    EXPECT_EQ(signedRequest.header("Content-Type"), "application/json");
    EXPECT_EQ(signedRequest.header("User-Agent"), "SarvoWebhooks/1.0");

    const auto& plainRequest = byPath.at("/plain");
    // The unsigned config gets the same body but no signature header.
    EXPECT_EQ(plainRequest.body, signedRequest.body);
    EXPECT_FALSE(plainRequest.header("X-Webhook-Signature"));
    for (const char* id : {"signed", "plain"}) {
        // A limit of -1 returns every row. Each webhook must have exactly one delivery, recorded
        // as delivered with 200.
        auto stored = store.recentDeliveries(id, -1);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].status, "delivered");
        EXPECT_EQ(stored[0].responseCode, 200);
    }

    // A test request carries no signature; a 404 answer is a result, not a failure.
    EXPECT_EQ(WebhookService::sendTestRequest(at(receiver, "/missing"), signedRequest.body, 10, transportTo(receiver)),
              404);
    // The third request is the test request. back() picks it because it arrives after the two
    // deliveries.
    ASSERT_TRUE(receiver.waitForRequests(3));
    const auto test = receiver.requests().back();
    EXPECT_EQ(test.body, signedRequest.body);
    EXPECT_FALSE(test.header("X-Webhook-Signature"));
    EXPECT_EQ(test.header("User-Agent"), "SarvoWebhooks/1.0");
}

TEST_F(WebhookDeliveryTest, RefusedTargetsNeverReachTheReceiver) {
    // Nothing may ever connect to this receiver.
    LoopbackServer forbidden([](const ReceivedRequest&) { return CannedResponse{}; }, certificates);
    const std::string port = std::to_string(forbidden.port());
    // Each redirector path points at the forbidden receiver under a different spelling of its
    // address or scheme.
    const std::map<std::string, std::string> redirects = {
        {"/to-literal", "https://127.0.0.1:" + port + "/"},
        {"/to-number", "https://2130706433:" + port + "/"},
        {"/to-plain-http", "http://hooks.example.com:" + port + "/"},
        {"/to-mapped-name", "https://hooks.example.com:" + port + "/"},
    };
    LoopbackServer redirector(
        [redirects](const ReceivedRequest& request) {
            // Answers 302 with the mapped Location. redirects.at throws for any path not in the
            // map.
            return CannedResponse{.status = 302, .headers = {{"Location", redirects.at(request.target)}}};
        },
        certificates);

    // invalidURL is thrown by the URL check before any connection. addressRefused comes from the
    // client's address policy at connect time. redirectReturned means the 302 itself came back.
    enum class Outcome { invalidURL, addressRefused, redirectReturned };
    struct Row {
        std::string url;
        bool throughRedirector; // false: the production address policy
        Outcome outcome;
    };
    // Under the production policy, loopback in any spelling, localhost and plain http fail the URL
    // check, while the mapped name passes it and is refused at connect. Through the redirector,
    // the three Locations that fail the URL check end as the 302. The one to the mapped name ends
    // in a refusal on the forbidden receiver's port.
    const std::vector<Row> rows = {
        {"https://127.0.0.1:" + port + "/", false, Outcome::invalidURL},
        {"https://2130706433:" + port + "/", false, Outcome::invalidURL},
        {"https://127.1:" + port + "/", false, Outcome::invalidURL},
        {"https://0x7f.0.0.1:" + port + "/", false, Outcome::invalidURL},
        {"https://%31%32%37.0.0.1:" + port + "/", false, Outcome::invalidURL},
        {"https://[::1]:" + port + "/", false, Outcome::invalidURL},
        {"https://[::ffff:127.0.0.1]:" + port + "/", false, Outcome::invalidURL},
        {"https://localhost:" + port + "/", false, Outcome::invalidURL},
        {"http://hooks.example.com:" + port + "/", false, Outcome::invalidURL},
        // A public-looking name that leads to 127.0.0.1.
        {"https://hooks.example.com:" + port + "/", false, Outcome::addressRefused},
        // Redirects from an allowed target.
        {at(redirector, "/to-literal"), true, Outcome::redirectReturned},
        {at(redirector, "/to-number"), true, Outcome::redirectReturned},
        {at(redirector, "/to-plain-http"), true, Outcome::redirectReturned},
        {at(redirector, "/to-mapped-name"), true, Outcome::addressRefused},
    };
    const auto production = transport(WebhookTargetCheck::isPublicAddress);
    // The redirector's own port is the only one this transport may reach, so going on to the
    // forbidden port is refused.
    const auto viaRedirector = transportTo(redirector);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        // Stays redirectReturned unless an exception is caught. A returned status must then be
        // 302.
        Outcome outcome = Outcome::redirectReturned;
        try {
            auto status =
                WebhookService::sendTestRequest(row.url, "{}", 10, row.throughRedirector ? viaRedirector : production);
            EXPECT_EQ(status, 302);
        } catch (const WebhookDeliveryError& error) {
            EXPECT_EQ(error, WebhookDeliveryError::invalidURL());
            outcome = Outcome::invalidURL;
        } catch (const http::HttpError& error) {
            EXPECT_EQ(error.kind(), http::HttpError::Kind::addressRefused);
            outcome = Outcome::addressRefused;
        }
        EXPECT_EQ(outcome, row.outcome);
        // The static check agrees with the outcomes: every row not rejected as invalidURL passes
        // it, including the mapped name that is refused later.
        EXPECT_EQ(WebhookService::isPubliclyRoutableHTTPS(row.url), row.outcome != Outcome::invalidURL);
    }

    // A delivery to the mapped name is a counted, failed attempt too.
    store.save(config("w", "https://hooks.example.com:" + port + "/", std::nullopt));
    {
        // The service lives only in this block, so it is destroyed before the store is read.
        WebhookService service(store, {.transport = production});
        service.trigger("invoice_finalized", {{"n", 1}});
        service.waitForAttempts();
    }
    auto stored = store.recentDeliveries("w", -1);
    ASSERT_EQ(stored.size(), 1u);
    // With three retries allowed, the refused first attempt leaves the delivery retrying, with one
    // attempt and no response code.
    EXPECT_EQ(stored[0].status, "retrying");
    EXPECT_EQ(stored[0].attempts, 1);
    EXPECT_FALSE(stored[0].responseCode);

    // The forbidden receiver saw no connection at all. The redirector saw exactly the four
    // redirect rows.
    EXPECT_EQ(forbidden.connectionCount(), 0);
    EXPECT_EQ(redirector.requests().size(), 4u);
}

// A receiver listening on this machine's own (non-loopback) address is never
// reached: not by the address itself, not in its IPv4-mapped IPv6 form, and not
// through a name that leads there (the check at connect time).
TEST_F(WebhookDeliveryTest, TheMachinesOwnAddressesAreRefused) {
    const auto own = ownNonLoopbackIPv4();
    // Skips rather than fails when the machine has no such address.
    if (!own) GTEST_SKIP() << "this machine has no non-loopback IPv4 address";
    CountingListener receiver(*own);
    const std::string port = std::to_string(receiver.port());

    // Both the literal and its ::ffff: form fail the URL check. Sending through the default
    // transport throws WebhookDeliveryError.
    for (const std::string& url :
         {"https://" + *own + ":" + port + "/hook", "https://[::ffff:" + *own + "]:" + port + "/hook"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(WebhookService::isPubliclyRoutableHTTPS(url));
        EXPECT_THROW(WebhookService::sendTestRequest(url, "{}", 2, WebhookService::defaultTransport()),
                     WebhookDeliveryError);
    }

    // A public-looking name that the client maps to the machine's address.
    const auto toOwn = WebhookService::httpTransport(std::make_shared<const http::HttpClient>(
        http::ClientOptions{.caFile = certificates->caFile,
                            .hostAddresses = {{"hooks.example.com", *own}},
                            .addressPolicy = WebhookTargetCheck::isPublicAddress}));
    // The name passes the URL check, so only the connect-time policy can stop this request.
    // Reaching ADD_FAILURE means the call returned instead.
    try {
        WebhookService::sendTestRequest("https://hooks.example.com:" + port + "/hook", "{}", 2, toOwn);
        ADD_FAILURE() << "the connection was allowed";
    } catch (const http::HttpError& error) {
        EXPECT_EQ(error.kind(), http::HttpError::Kind::addressRefused);
    }

    std::uint8_t bytes[4];
    // inet_pton writes the four bytes in network order, which is the form isOwnInterfaceAddress
    // takes.
    ASSERT_EQ(::inet_pton(AF_INET, own->c_str(), bytes), 1);
    EXPECT_TRUE(WebhookTargetCheck::isOwnInterfaceAddress(bytes));
    // The same address as a peer is refused by the production policy.
    EXPECT_FALSE(WebhookTargetCheck::isPublicAddress(
        http::PeerAddress{.bytes = {bytes[0], bytes[1], bytes[2], bytes[3]}, .port = 443}));
    // An address of no interface here still passes (a documentation address, as before).
    EXPECT_TRUE(WebhookService::isPubliclyRoutableHTTPS("https://198.51.100.7/hook"));
    // Across every attempt above, the listener never accepted a connection.
    EXPECT_EQ(receiver.accepted(), 0);
}

} // namespace
} // namespace ledra
