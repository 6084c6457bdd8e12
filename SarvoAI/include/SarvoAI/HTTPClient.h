#pragma once

// How the HTTP-based backends talk to their servers: a one-request interface that a
// caller can replace (by a test double or the retrying wrapper), its implementation
// over the Platform client, and streamed answers read line by line.

#include "Platform/Cancellation.h"
#include "Platform/HttpClient.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

// One request of a backend.
struct HTTPRequest {
    std::string method = "GET";
    std::string url{};                   // http or https only
    std::vector<http::Header> headers{}; // sent in this order; never logged
    std::string body{};
    // The longest the server may stay silent, before the head and between body bytes;
    // there is no limit on the whole exchange. Zero: no limit at all.
    std::chrono::milliseconds timeout{60000};
};

// Status, headers and the whole body.
using HTTPResponse = http::Response;

// Sends one request and returns the response whatever its status (the caller judges
// it); throws the transport's http::HttpError unchanged (no connection, time-out,
// cancelled). May be called from many threads at once.
class HTTPClient {
public:
    virtual ~HTTPClient() = default;
    virtual HTTPResponse data(const HTTPRequest& request, const CancellationToken& cancel) const = 0;
};

// The process-wide client that the backends share (system CA store, no cookies or cache).
std::shared_ptr<const http::HttpClient> sharedHTTPSession();

// The HTTPClient over the Platform client: redirects are followed only within the
// request's own origin (scheme, host and port), so credentials in headers never travel
// to another server; any other redirect comes back as its 3xx response.
class URLSessionHTTPClient : public HTTPClient {
public:
    explicit URLSessionHTTPClient(std::shared_ptr<const http::HttpClient> session = sharedHTTPSession());

    HTTPResponse data(const HTTPRequest& request, const CancellationToken& cancel) const override;

    const std::shared_ptr<const http::HttpClient>& session() const { return session_; }

private:
    std::shared_ptr<const http::HttpClient> session_;
};

// The Platform request for `request`: its timeout as the idle limit, no total limit.
http::Request platformRequest(const HTTPRequest& request, const CancellationToken& cancel);

// Sends `request` through `session` and hands over the head as soon as it arrives, then
// every body line (without its CR, LF or CR LF; empty lines too) as it arrives; blocks
// until the body ended and returns the head. Redirects are not followed. Throws
// http::HttpError (the idle time-out, a cancel that aborts the transfer, a dropped
// connection) or what a handler threw, which aborts the transfer.
http::ResponseHead streamLines(const http::HttpClient& session, const HTTPRequest& request,
                               const CancellationToken& cancel,
                               const std::function<void(const http::ResponseHead&)>& onHead,
                               const std::function<void(std::string_view line)>& onLine);

} // namespace ledra
