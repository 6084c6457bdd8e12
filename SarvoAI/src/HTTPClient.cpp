/*
 * Adapts the module's HTTPRequest to the platform http client. It provides one shared session, a
 * one-shot send that follows redirects only within the same origin, and a streaming call that cuts
 * the body into lines. Both calls build their platform request through platformRequest.
 */
#include "SarvoAI/HTTPClient.h"

namespace ledra {

std::shared_ptr<const http::HttpClient> sharedHTTPSession() {
    // Created once, on the first call, and shared by every caller afterwards.
    static const auto session = std::make_shared<const http::HttpClient>();
    return session;
}

http::Request platformRequest(const HTTPRequest& request, const CancellationToken& cancel) {
    // The request's own timeout travels as the idle timeout; the overall timeout field is set to
    // zero.
    return {
        .method = request.method,
        .url = request.url,
        .headers = request.headers,
        .body = request.body,
        .timeout = std::chrono::milliseconds(0),
        .idleTimeout = request.timeout,
        .cancellation = cancel,
    };
}

URLSessionHTTPClient::URLSessionHTTPClient(std::shared_ptr<const http::HttpClient> session)
    : session_(std::move(session)) {}

HTTPResponse URLSessionHTTPClient::data(const HTTPRequest& request, const CancellationToken& cancel) const {
    const auto origin = http::parseUrl(request.url);
    http::RedirectRule sameOrigin{
        .maxRedirects = 10,
        .allowHop =
            [origin](const http::Url& next) {
                return origin && next.scheme == origin->scheme && next.host == origin->host
                       && next.port == origin->port;
            },
    };
    return session_->send(platformRequest(request, cancel), sameOrigin);
}

http::ResponseHead streamLines(const http::HttpClient& session, const HTTPRequest& request,
                               const CancellationToken& cancel,
                               const std::function<void(const http::ResponseHead&)>& onHead,
                               const std::function<void(std::string_view line)>& onLine) {
    http::LineSplitter splitter;
    const http::StreamHandler handler{
        .onHead = onHead,
        .onBody = [&](std::string_view chunk) { splitter.feed(chunk, onLine); },
    };
    auto head = session.stream(platformRequest(request, cancel), handler);
    // Called after stream returns, so the splitter can hand any text it still holds to onLine.
    splitter.finish(onLine);
    return head;
}

} // namespace ledra
