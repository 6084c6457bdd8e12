/*
 * Tests the HTTP layer without network traffic. parseUrl is checked for rewriting hosts into the
 * form the transport connects to, and the client for refusing malformed or cancelled requests
 * before any transfer. The line splitter is checked for keeping partial lines and line endings
 * across chunk boundaries. Requests are built with designated initializers, so each case sets only
 * the fields it needs.
 */
#include "Platform/HttpClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ledra::http {
namespace {

TEST(HttpUrlTest, ParsesAsTheTransportConnects) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        int port;
    };
    // Decimal, shortened, hex, octal and percent-encoded hosts all become dotted 127.0.0.1. The
    // scheme is lowercased, host case is kept, the default port follows the scheme, and an IPv6
    // zone id is split off the host.
    const Case cases[] = {
        {"https://2130706433/", "https", "127.0.0.1", 443},
        {"https://127.1/x", "https", "127.0.0.1", 443},
        {"https://0x7f.0.0.1/", "https", "127.0.0.1", 443},
        {"https://017700000001/", "https", "127.0.0.1", 443},
        {"https://%31%32%37.0.0.1/", "https", "127.0.0.1", 443},
        {"HTTPS://Hooks.Example.com:8443/a?b", "https", "Hooks.Example.com", 8443},
        {"http://[::ffff:127.0.0.1]/", "http", "[::ffff:127.0.0.1]", 80},
        {"https://[fe80::1%25eth0]/", "https", "[fe80::1]", 443},
    };
    for (const auto& c : cases) {
        auto url = parseUrl(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
    }
    EXPECT_EQ(parseUrl("https://[fe80::1%25eth0]/")->zoneId, "eth0");
    // text is the URL rebuilt with the normalized host and the original path.
    EXPECT_EQ(parseUrl("https://2130706433/hook")->text, "https://127.0.0.1/hook");

    // Rejected: empty text, no scheme, a space in the host, a port above 65535 and free text.
    for (const char* bad : {"", "hooks.example.com/x", "https://a b/", "https://h:99999/", "not a url"}) {
        EXPECT_FALSE(parseUrl(bad)) << bad;
    }
}

TEST(HttpClientTest, RefusesBadRequestsBeforeAnyTransfer) {
    HttpClient client;
    // Returns the error kind and checks that no message echoes the header secret. The fallback
    // return after ADD_FAILURE only gives the lambda a value.
    auto kindOf = [&](Request request) {
        try {
            client.send(request);
        } catch (const HttpError& error) {
            EXPECT_EQ(std::string(error.what()).find("sk-secret"), std::string::npos);
            return error.kind();
        }
        ADD_FAILURE() << "no error";
        return HttpError::Kind::transfer;
    };
    EXPECT_EQ(kindOf({.url = "ftp://127.0.0.1/"}), HttpError::Kind::invalidRequest);
    EXPECT_EQ(kindOf({.url = "file:///etc/passwd"}), HttpError::Kind::invalidRequest);
    EXPECT_EQ(kindOf({.url = "127.0.0.1/x"}), HttpError::Kind::invalidRequest);
    // A method containing a space and a path is refused.
    EXPECT_EQ(kindOf({.method = "GET /x", .url = "http://127.0.0.1:1/"}), HttpError::Kind::invalidRequest);
    // A CR LF inside a header value is refused, and the secret in that value must not appear in
    // the message.
    EXPECT_EQ(kindOf({.url = "http://127.0.0.1:1/", .headers = {{"X-Key", "sk-secret\r\nX-Injected: 1"}}}),
              HttpError::Kind::invalidRequest);

    CancellationSource source;
    source.cancel();
    // A token that was cancelled before send yields the cancelled kind.
    EXPECT_EQ(kindOf({.url = "http://127.0.0.1:1/", .cancellation = source.token()}), HttpError::Kind::cancelled);
}

TEST(LineSplitterTest, SplitsAtCrLfAndCrlfAcrossChunks) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    // CR, LF and CR LF each end a line. A CR at the end of one chunk and an LF at the start of the
    // next count as one ending, and empty chunks change nothing. In "\r\r\n\n" the three endings
    // give three empty lines.
    const Case cases[] = {
        {{"a\nb\rc\r\nd"}, {"a", "b", "c", "d"}},
        {{"a\r", "\nb\r", "", "\n"}, {"a", "b"}},
        {{"data: x", "y\n\n", "z"}, {"data: xy", "", "z"}},
        {{"\r\r\n\n"}, {"", "", ""}},
        {{"one\r"}, {"one"}},
    };
    for (const auto& c : cases) {
        LineSplitter splitter;
        std::vector<std::string> lines;
        auto collect = [&](std::string_view line) { lines.emplace_back(line); };
        for (const auto& chunk : c.chunks)
            splitter.feed(chunk, collect);
        // finish emits any unterminated rest such as "z"; after "one\r" it adds no extra empty
        // line.
        splitter.finish(collect);
        EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.chunks);
    }
}

} // namespace
} // namespace ledra::http
