/*
 * An HTTP and HTTPS client built on libcurl. perform checks a request, sets up one easy handle
 * with its own redirect following, environment proxies and netrc turned off, and three callbacks
 * that write into a per-transfer Transfer record, then drives it through a multi handle so
 * cancellation and an idle timeout can stop it between polls. The header callback builds the
 * ResponseHead, the body callback collects the body or streams it to a handler, and the socket
 * callback runs the caller's address policy before each connection. Failures become HttpError with
 * a kind chosen from curl's code. The redirect-following send calls perform once per hop under one
 * overall deadline, and LineSplitter cuts streamed chunks into lines.
 */
#include "Platform/HttpClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

namespace ledra::http {

namespace {

using SteadyClock = std::chrono::steady_clock;

void initialiseCurlOnce() {
    static std::once_flag once;
    // curl_global_init is not thread-safe, so call_once runs it once however many threads parse
    // URLs or build clients.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only ASCII letters are folded, which is all HTTP header names need.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Trailing CR and LF are also dropped because curl passes each header line with its line ending.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// Returns nullopt when the part is absent or unreadable; the curl-allocated string is freed with
// curl_free once copied.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    CurlString owned(raw);
    return std::string(owned.get());
}

// The tchar set of HTTP tokens, used for methods and header names; strchr is never given a NUL
// here, so the string's terminator cannot count as a match.
bool isTokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
           || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter); }

bool hasLineBreakOrNul(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; a plain literal would stop at it. Any of
    // these in a value could split or cut the header line.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Maps the curl result to the error kind callers branch on; any code not listed here counts as a
// plain transfer error.
HttpError::Kind kindOf(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpError::Kind::timedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED: return HttpError::Kind::tls;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return HttpError::Kind::connection;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return HttpError::Kind::invalidRequest;
    default: return HttpError::Kind::transfer;
    }
}

// A Location reference resolved against the address that answered.
std::optional<std::string> resolveReference(const std::string& base, const std::string& reference) {
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK
        || curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    return urlPart(handle.get(), CURLUPART_URL);
}

// One transfer's state; the curl callbacks get a pointer to it. Every callback
// runs on the thread that runs the transfer.
struct Transfer {
    const ClientOptions* options = nullptr;
    const StreamHandler* handler = nullptr; // null: collect the body
    const std::string* url = nullptr;

    ResponseHead head;
    bool headComplete = false;
    std::string body;

    // Refreshed by every header line and body chunk; the idle timeout in perform measures from it.
    SteadyClock::time_point lastActivity = SteadyClock::now();
    // An exception from a handler or from parsing, kept here because exceptions must not unwind
    // through curl; perform rethrows it after the transfer stops.
    std::exception_ptr handlerError;
    // Set when the address policy refuses a peer, so a later connect failure can be reported as a
    // refusal.
    std::optional<std::string> refusedAddress;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Runs once per final head: from the blank line ending a header block, from the first body
    // chunk, or from perform at the end; a new status line clears the flag again.
    void completeHead() {
        if (headComplete) return;
        headComplete = true;
        if (head.status >= 300 && head.status < 400) {
            if (auto reference = head.header("Location")) head.location = resolveReference(*url, *reference);
        }
        if (handler && handler->onHead) handler->onHead(head);
    }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    // Returning anything other than length, as the failure paths do with 0, makes curl abort the
    // transfer with a write error.
    const size_t length = size * count;
    transfer->lastActivity = SteadyClock::now();
    try {
        std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            // A new status line: an interim (1xx) answer before it is forgotten.
            transfer->head = ResponseHead{};
            transfer->headComplete = false;
            // "HTTP/1.1 200 OK" has its first space at 8; the next three bytes "200" give status
            // 200, and a non-digit there aborts the transfer.
            auto space = line.find(' ');
            if (space != std::string_view::npos && line.size() >= space + 4) {
                int status = 0;
                for (char c : line.substr(space + 1, 3)) {
                    if (c < '0' || c > '9') return 0;
                    status = status * 10 + (c - '0');
                }
                transfer->head.status = status;
            }
        } else if (trim(line).empty()) {
            // A blank line after a 1xx block does not finish the head, so the following status
            // line starts a fresh one.
            if (transfer->head.status >= 200) transfer->completeHead();
        } else if (!transfer->headComplete) {
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                transfer->head.headers.push_back(
                    Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
            }
        }
    } catch (...) {
        transfer->handlerError = std::current_exception();
        return 0;
    }
    return length;
}

size_t onBodyData(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    transfer->lastActivity = SteadyClock::now();
    try {
        // Finishing the head first means onHead always runs before the first onBody.
        transfer->completeHead();
        if (transfer->handler) {
            if (transfer->handler->onBody) transfer->handler->onBody(std::string_view(data, length));
        } else {
            transfer->body.append(data, length);
        }
    } catch (...) {
        transfer->handlerError = std::current_exception();
        return 0;
    }
    return length;
}

curl_socket_t onOpenSocket(void* context, curlsocktype purpose, struct curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(context);
    const auto& policy = transfer->options->addressPolicy;
    // Only sockets for the main connection are checked; the policy sees the address curl resolved
    // or was pinned to.
    if (purpose == CURLSOCKTYPE_IPCXN && policy) {
        PeerAddress peer;
        if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
            peer.bytes.assign(bytes, bytes + 4);
            peer.port = ntohs(in->sin_port);
        } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
            peer.bytes.assign(bytes, bytes + 16);
            peer.port = ntohs(in6->sin6_port);
        }
        bool allowed = false;
        try {
            // Non-IPv4/IPv6 families and a throwing policy both count as refused.
            allowed = !peer.bytes.empty() && policy(peer);
        } catch (...) {
            allowed = false;
        }
        if (!allowed) {
            transfer->refusedAddress = peer.bytes.empty() ? std::string("an unknown address family") : peer.text();
            // CURL_SOCKET_BAD makes curl fail the connect with CURLE_COULDNT_CONNECT, which
            // perform turns into addressRefused using refusedAddress.
            return CURL_SOCKET_BAD;
        }
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

void append(SlistPtr& list, const std::string& line) {
    // curl_slist_append returns the list head, the same node as before for a non-empty list, or
    // null on failure while leaving the old list intact; releasing before reset keeps the
    // unique_ptr from freeing the list it still owns.
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (!extended) throw std::bad_alloc();
    list.release();
    list.reset(extended);
}

[[noreturn]] void throwInvalid(std::string text) {
    throw HttpError(HttpError::Kind::invalidRequest, 0, std::move(text));
}

std::string connectToLine(const std::string& host, const std::string& address) {
    // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"; empty ports match every port.
    std::string target =
        address.find(':') != std::string::npos && !address.starts_with("[") ? "[" + address + "]" : address;
    return host + "::" + target + ":";
}

ResponseHead perform(const Request& request, const ClientOptions& options, const StreamHandler* handler,
                     std::string* collectedBody) {
    // All checks before curl runs throw invalidRequest, so nothing malformed reaches the wire.
    auto url = parseUrl(request.url);
    if (!url) throwInvalid("the address is not a valid absolute URL");
    if (url->scheme != "http" && url->scheme != "https") throwInvalid("only http and https addresses are allowed");
    if (!isToken(request.method)) throwInvalid("the method is not a valid HTTP token");
    for (const auto& header : request.headers) {
        if (!isToken(header.name) || hasLineBreakOrNul(header.value))
            throwInvalid("a request header has an invalid name or value");
    }
    if (request.timeout.count() < 0 || request.idleTimeout.count() < 0) throwInvalid("a timeout is negative");

    // A request already cancelled throws before any handle is created.
    if (request.cancellation.isCancelled())
        throw HttpError(HttpError::Kind::cancelled, CURLE_ABORTED_BY_CALLBACK, "the request was cancelled");

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw HttpError(HttpError::Kind::transfer, CURLE_FAILED_INIT, "could not create a transfer");
    Transfer transfer;
    transfer.options = &options;
    transfer.handler = handler;
    transfer.url = &url->text;
    CURL* e = easy.get();

    curl_easy_setopt(e, CURLOPT_URL, url->text.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects come back to the caller so each hop goes through perform again, with the address
    // policy and the header rules of the redirect-following send.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Stops curl from using signals for timeouts, which libcurl needs when transfers run on
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // No proxy from the environment: the address policy must see the real peer.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBodyData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &transfer);
    // A timeout of 0 passes through as curl's "no limit".
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (options.caFile) {
        curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile->c_str());
        // Clearing CAPATH leaves caFile as the only trust source.
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }

    SlistPtr connectTo;
    for (const auto& [host, address] : options.hostAddresses)
        append(connectTo, connectToLine(host, address));
    if (connectTo) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo.get());

    // POST always sends a body, possibly empty; other methods send one only when it is non-empty,
    // so a GET with a body goes through CUSTOMREQUEST.
    const bool hasBody = !request.body.empty() || request.method == "POST";
    if (request.method == "GET" && !hasBody) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (hasBody) {
            // The size is given explicitly so bodies containing NUL bytes are sent whole; curl
            // does not copy POSTFIELDS, and request outlives the transfer.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    SlistPtr headers;
    bool hasContentType = false;
    bool hasExpect = false;
    for (const auto& header : request.headers) {
        hasContentType = hasContentType || equalsIgnoringCase(header.name, "Content-Type");
        hasExpect = hasExpect || equalsIgnoringCase(header.name, "Expect");
        // "Name;" is curl's way to send a header with an empty value.
        append(headers, header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    // curl would add a form content type and a 100-continue wait on its own.
    if (hasBody && !hasContentType) append(headers, "Content-Type:");
    if (!hasExpect) append(headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) throw HttpError(HttpError::Kind::transfer, CURLE_FAILED_INIT, "could not create a transfer");
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK)
        throw HttpError(HttpError::Kind::transfer, CURLE_FAILED_INIT, "could not start the transfer");

    // Holds the reason the loop ended early; a normal finish leaves it empty and reads curl's own
    // result instead.
    std::optional<HttpError> stopped;
    {
        CURLM* m = multi.get();
        // Declared after `multi`, so it is unregistered before the handle goes.
        CancellationCallback wakeOnCancel(request.cancellation, [m] { curl_multi_wakeup(m); });
        // Each pass lets curl make progress, then checks for completion, cancellation and idle
        // time before waiting again.
        int running = 1;
        transfer.lastActivity = SteadyClock::now();
        while (true) {
            CURLMcode code = curl_multi_perform(m, &running);
            if (code != CURLM_OK) {
                stopped.emplace(HttpError::Kind::transfer, CURLE_FAILED_INIT, curl_multi_strerror(code));
                break;
            }
            if (running == 0) break;
            if (request.cancellation.isCancelled()) {
                stopped.emplace(HttpError::Kind::cancelled, CURLE_ABORTED_BY_CALLBACK, "the request was cancelled");
                break;
            }
            // Waits at most one second per poll; the wakeup callback can also end a wait early on
            // cancellation.
            long waitMs = 1000;
            if (request.idleTimeout.count() > 0) {
                auto idleFor = SteadyClock::now() - transfer.lastActivity;
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.idleTimeout - idleFor);
                if (left.count() <= 0) {
                    stopped.emplace(HttpError::Kind::idleTimedOut, CURLE_OPERATION_TIMEDOUT,
                                    "no data received for " + std::to_string(request.idleTimeout.count())
                                        + " milliseconds");
                    break;
                }
                // With a 5000 ms idle timeout and 4200 ms idle, 800 ms are left and the poll waits
                // 801 ms, so it wakes just past the limit and the next pass stops the transfer.
                waitMs = std::min<long>(waitMs, static_cast<long>(left.count()) + 1);
            }
            curl_multi_poll(m, nullptr, 0, static_cast<int>(waitMs), nullptr);
        }
    }

    CURLcode result = CURLE_OK;
    if (!stopped) {
        int left = 0;
        // Done messages are only read after a normal finish; an early stop leaves result at
        // CURLE_OK and is reported through stopped instead.
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == e) result = message->data.result;
        }
    }
    // The easy handle is detached before either handle is destroyed, as curl requires.
    curl_multi_remove_handle(multi.get(), e);

    // A handler error is rethrown first, since it is also what made curl report a write error.
    if (transfer.handlerError) std::rethrow_exception(transfer.handlerError);
    if (stopped) throw *stopped;
    if (result != CURLE_OK) {
        if (transfer.refusedAddress && result == CURLE_COULDNT_CONNECT) {
            throw HttpError(HttpError::Kind::addressRefused, result,
                            "connecting to " + *transfer.refusedAddress + " is not allowed");
        }
        std::string text = curl_easy_strerror(result);
        if (transfer.errorBuffer[0] != '\0') text += std::string(" (") + transfer.errorBuffer + ")";
        throw HttpError(kindOf(result), result, std::move(text));
    }
    // Reached when the transfer ended without a blank line or body; curl's recorded status fills
    // in a missing status.
    if (!transfer.headComplete) {
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        if (transfer.head.status == 0) transfer.head.status = static_cast<int>(status);
        transfer.completeHead();
    }
    if (collectedBody) *collectedBody = std::move(transfer.body);
    return std::move(transfer.head);
}

bool sameOrigin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && lowercase(a.host) == lowercase(b.host) && a.port == b.port;
}

} // namespace

std::optional<Url> parseUrl(std::string_view text) {
    initialiseCurlOnce();
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    std::string input(text);
    // An embedded NUL would cut the text at c_str, so such input is rejected instead of parsed in
    // part.
    if (input.find('\0') != std::string::npos) return std::nullopt;
    // CURLU_NON_SUPPORT_SCHEME lets any scheme parse; perform then rejects non-HTTP schemes with
    // its own message.
    if (curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    Url url;
    auto full = urlPart(handle.get(), CURLUPART_URL);
    auto scheme = urlPart(handle.get(), CURLUPART_SCHEME);
    auto host = urlPart(handle.get(), CURLUPART_HOST, CURLU_URLDECODE);
    if (!full || !scheme || !host || host->empty()) return std::nullopt;
    url.text = std::move(*full);
    url.scheme = lowercase(std::move(*scheme));
    url.host = std::move(*host);
    url.zoneId = urlPart(handle.get(), CURLUPART_ZONEID);
    if (auto port = urlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
        // CURLU_DEFAULT_PORT makes the scheme's default port show up when none was written.
        url.port = std::atoi(port->c_str());
    }
    return url;
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
    for (const auto& header : headers) {
        // Returns the first header whose name matches without regard to case.
        if (equalsIgnoringCase(header.name, name)) return header.value;
    }
    return std::nullopt;
}

// Any byte count other than 4 or 16 gives an empty string.
std::string PeerAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (bytes.size() == 4) {
        inet_ntop(AF_INET, bytes.data(), buffer, sizeof buffer);
    } else if (bytes.size() == 16) {
        inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
    }
    return buffer;
}

HttpError::HttpError(Kind kind, int curlCode, std::string curlText)
    : std::runtime_error("HTTP request failed: " + curlText), kind_(kind), curlCode_(curlCode),
      curlText_(std::move(curlText)) {}

HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)) {
    initialiseCurlOnce();
    std::map<std::string, std::string> lowered;
    for (auto& [host, address] : options_.hostAddresses)
        lowered.emplace(lowercase(host), address);
    options_.hostAddresses = std::move(lowered);
}

HttpClient::~HttpClient() = default;

Response HttpClient::send(const Request& request) const {
    Response response;
    // Assigning through the base reference fills the head fields of response without touching the
    // body perform already moved into it.
    static_cast<ResponseHead&>(response) = perform(request, options_, nullptr, &response.body);
    return response;
}

ResponseHead HttpClient::stream(const Request& request, const StreamHandler& handler) const {
    return perform(request, options_, &handler, nullptr);
}

Response HttpClient::send(const Request& request, const RedirectRule& rule) const {
    Request current = request;
    // A timeout of 0 means no overall deadline, and every hop is then sent with 0 as well.
    const bool bounded = request.timeout.count() > 0;
    const auto deadline = SteadyClock::now() + request.timeout;
    for (int hop = 0;; ++hop) {
        if (bounded) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0)
                throw HttpError(HttpError::Kind::timedOut, CURLE_OPERATION_TIMEDOUT,
                                "the redirect chain took longer than the timeout");
            // Each hop gets only the time left, so the whole chain stays within the original
            // timeout.
            current.timeout = left;
        }
        Response response = send(current);
        const int status = response.status;
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        // A redirect status without a usable Location is returned as an ordinary response.
        if (!redirect || !response.location) return response;
        auto next = parseUrl(*response.location);
        if (!next || (next->scheme != "http" && next->scheme != "https")) return response;
        if (rule.allowHop && !rule.allowHop(*next)) return response;
        // With maxRedirects 2, hops 0 and 1 follow and a redirect seen at hop 2 throws.
        if (hop >= rule.maxRedirects)
            throw HttpError(HttpError::Kind::tooManyRedirects, CURLE_TOO_MANY_REDIRECTS,
                            "more than " + std::to_string(rule.maxRedirects) + " redirects");

        auto previous = parseUrl(current.url);
        // 303 turns anything but HEAD into GET, 301 and 302 only turn POST into GET, and 307 and
        // 308 keep method and body.
        const bool toGet = (status == 303 && current.method != "HEAD")
                           || ((status == 301 || status == 302) && current.method == "POST");
        if (toGet) {
            current.method = "GET";
            current.body.clear();
            std::erase_if(current.headers, [](const Header& h) {
                return equalsIgnoringCase(h.name, "Content-Type") || equalsIgnoringCase(h.name, "Content-Length");
            });
        }
        // Credentials are dropped whenever the origin changes or the previous address cannot be
        // parsed.
        if (!previous || !sameOrigin(*previous, *next)) {
            std::erase_if(current.headers, [](const Header& h) {
                return equalsIgnoringCase(h.name, "Authorization") || equalsIgnoringCase(h.name, "Cookie")
                       || equalsIgnoringCase(h.name, "Proxy-Authorization");
            });
        }
        current.url = next->text;
    }
}

void LineSplitter::feed(std::string_view chunk, const LineHandler& onLine) {
    // CR, LF and CRLF all end a line; "a\r" then "\nb" yields "a" and keeps "b" pending, because
    // the remembered CR swallows the LF at the next chunk's start.
    while (!chunk.empty()) {
        if (afterCarriageReturn_) {
            afterCarriageReturn_ = false;
            if (chunk.front() == '\n') {
                chunk.remove_prefix(1);
                continue;
            }
        }
        auto end = chunk.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            pending_.append(chunk);
            return;
        }
        pending_.append(chunk.substr(0, end));
        afterCarriageReturn_ = chunk[end] == '\r';
        std::string line = std::move(pending_);
        // A moved-from string is only valid, not guaranteed empty, so it is cleared before reuse.
        pending_.clear();
        onLine(line);
        chunk.remove_prefix(end + 1);
    }
}

void LineSplitter::finish(const LineHandler& onLine) {
    afterCarriageReturn_ = false;
    // A final line without a terminator is delivered here; an empty remainder is not delivered as
    // a line.
    if (!pending_.empty()) {
        std::string line = std::move(pending_);
        pending_.clear();
        onLine(line);
    }
}

} // namespace ledra::http
