// The HTTP client (over libcurl): one exchange per call, http and https only,
// redirects handed back to the caller (or followed by an opt-in loop that checks
// every hop), no cookies, cache or credentials on disk, TLS with the system CA
// store, a vetting hook for every address actually connected to, and
// cancellation that aborts a transfer at once.
//
// Threading: an HttpClient is immutable after construction; send() and stream()
// may run on any number of threads at once (each call has its own transfer).
// Callbacks (stream handlers, the address policy, the redirect check) run on the
// calling thread, inside the call.
//
// Secrets: no error text or log line made here ever contains a request header,
// a request body or a response body.
#pragma once

#include "Platform/Cancellation.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ledra::http {

// A web address as the transport reads it (libcurl's own URL parser): numeric and
// shortened IPv4 forms become dotted quads (2130706433, 127.1 and 0x7f.0.0.1 are
// 127.0.0.1), a percent-encoded host is decoded, the scheme is lowercased.
struct Url {
    std::string text{};                  // the normalised address; the one the client sends to
    std::string scheme{};                // lowercase, e.g. "https"
    std::string host{};                  // an IPv6 literal keeps its brackets: "[::1]"
    std::optional<std::string> zoneId{}; // of an IPv6 literal, e.g. "eth0"
    int port = -1;                       // the explicit port, else the scheme's default (-1 when unknown)
};

// nullopt for text that is no absolute address with a scheme and a host.
std::optional<Url> parseUrl(std::string_view text);

struct Header {
    std::string name{};
    std::string value{};
    bool operator==(const Header&) const = default;
};

struct Request {
    std::string method = "GET";
    std::string url{};
    std::vector<Header> headers{}; // sent in this order
    std::string body{};            // sent when not empty (always for POST)
    // The whole exchange, connection included; zero: no limit.
    std::chrono::milliseconds timeout{30000};
    // Ends the exchange when no response bytes arrive for this long (counted from
    // the start, then from the last bytes received); zero: no limit.
    std::chrono::milliseconds idleTimeout{0};
    CancellationToken cancellation{};
};

struct ResponseHead {
    int status = 0;
    std::vector<Header> headers{}; // in the order received (the final response's only)
    // For a 3xx with a Location header: the absolute address it points to.
    std::optional<std::string> location{};

    // The first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

struct Response : ResponseHead {
    std::string body{};
};

// The address a connection is about to be opened to.
struct PeerAddress {
    std::vector<std::uint8_t> bytes{}; // 4 bytes (IPv4) or 16 (IPv6), network order
    std::uint16_t port = 0;

    // "127.0.0.1" or "::1".
    std::string text() const;
};

// True lets the connection be made; false ends the attempt with
// HttpError::Kind::addressRefused before any packet is sent.
using AddressPolicy = std::function<bool(const PeerAddress&)>;

struct ClientOptions {
    // Trust only this CA file instead of the system store (tests).
    std::optional<std::filesystem::path> caFile{};
    // Connect to the given address literal whenever a host name of this map is
    // requested, on any port; TLS still checks the certificate against the name (tests).
    std::map<std::string, std::string> hostAddresses{};
    // Vets every address a connection is opened to; empty: every address is allowed.
    AddressPolicy addressPolicy{};
};

// Status and headers first, then the body in chunks as they arrive. An exception
// thrown by a handler aborts the transfer and leaves the call unchanged.
struct StreamHandler {
    std::function<void(const ResponseHead&)> onHead{};
    std::function<void(std::string_view chunk)> onBody{};
};

// An opt-in redirect loop for send(): 301, 302, 303, 307 and 308 answers with a
// Location are followed while allowHop accepts the next address. 303 (and 301 or
// 302 after a POST) continue as GET without a body; headers named Authorization,
// Cookie or Proxy-Authorization are dropped when the scheme, host or port change.
// A refused hop is no error: the 3xx response is returned. The request's timeout
// bounds the whole chain.
struct RedirectRule {
    int maxRedirects = 10;                      // more hops fail with Kind::tooManyRedirects
    std::function<bool(const Url&)> allowHop{}; // empty: every http or https address
};

// A failed exchange. what() reads "HTTP request failed: " and the cause; it never
// holds request headers or bodies.
class HttpError : public std::runtime_error {
public:
    enum class Kind {
        invalidRequest,   // no http/https address, or a bad method or header
        addressRefused,   // the address policy refused the peer
        timedOut,         // the request's timeout
        idleTimedOut,     // no bytes for the idle timeout
        cancelled,        // the request's cancellation token
        tls,              // handshake or certificate failure
        connection,       // name lookup, connect, send or receive failed
        tooManyRedirects, // RedirectRule::maxRedirects used up
        transfer,         // any other transfer failure (a failing stream handler, too)
    };

    HttpError(Kind kind, int curlCode, std::string curlText);

    Kind kind() const noexcept { return kind_; }
    // libcurl's result code (CURLcode), 0 when curl did not fail.
    int curlCode() const noexcept { return curlCode_; }
    // libcurl's description of the failure, or ours.
    const std::string& curlText() const noexcept { return curlText_; }

private:
    Kind kind_;
    int curlCode_;
    std::string curlText_;
};

class HttpClient {
public:
    explicit HttpClient(ClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // One exchange; the body is collected. A redirect is not followed: its 3xx
    // comes back with `location` set. Throws HttpError.
    Response send(const Request& request) const;
    // As send(), following redirects under `rule`.
    Response send(const Request& request, const RedirectRule& rule) const;
    // One exchange whose head and body go to the handler as they arrive; returns
    // the head. Throws HttpError, or what a handler threw.
    ResponseHead stream(const Request& request, const StreamHandler& handler) const;

    const ClientOptions& options() const noexcept { return options_; }

private:
    ClientOptions options_;
};

// Splits a stream of chunks into lines; a line ends at CR, LF or CRLF (also when
// CR and LF arrive in different chunks). Lines are handed on without their end.
class LineSplitter {
public:
    using LineHandler = std::function<void(std::string_view line)>;

    void feed(std::string_view chunk, const LineHandler& onLine);
    // Hands on the last line when the stream did not end with a line break.
    void finish(const LineHandler& onLine);

private:
    std::string pending_;
    bool afterCarriageReturn_ = false;
};

} // namespace ledra::http
