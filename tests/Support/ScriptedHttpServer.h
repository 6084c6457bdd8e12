// A scripted HTTP/1.1 server on 127.0.0.1 for tests: each incoming request is
// answered by the next script entry (status, headers, chunked bodies, stalls,
// dropped connections), and every request is recorded.
//
// Threading: one accept thread and one thread per connection; every public member
// is safe from any thread. The destructor stops all stalls and joins the threads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace ledra::testing {

// One request as read by the server. Headers keep arrival order and letter case, and body is the
// decoded body, with chunked bodies joined without their framing.
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (letter case ignored), or nothing.
    std::optional<std::string> header(std::string_view name) const
    {
        // The sizes are compared first, so std::equal never reads past the shorter string.
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size()
                && std::equal(key.begin(), key.end(), name.begin(),
                              [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                return value;
            }
        }
        return std::nullopt;
    }
};

// What the server does for one request, step by step.
class ScriptedResponse {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // A complete answer with Content-Length.
    static ScriptedResponse status(int code, std::string body = {}, Headers headers = {})
    {
        // The whole answer is a single Send step that goes out in one sendAll; an empty body gives
        // "Content-Length: 0".
        ScriptedResponse response;
        std::string head = statusLine(code);
        for (const auto& [name, value] : headers) {
            head += name + ": " + value + "\r\n";
        }
        head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        response.send(head + body);
        return response;
    }

    // Status line and headers of a chunked answer; add chunk(), pause(), endChunks() or close().
    static ScriptedResponse chunkedHead(int code, Headers headers = {})
    {
        // Only the head is sent here; the body is whatever chunk steps follow, and leaving out
        // endChunks gives an unterminated body once the connection closes.
        ScriptedResponse response;
        std::string head = statusLine(code);
        for (const auto& [name, value] : headers) {
            head += name + ": " + value + "\r\n";
        }
        head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        response.send(head);
        return response;
    }

    // Raw bytes on the wire.
    ScriptedResponse& send(std::string bytes)
    {
        // Steps run in the order they were added, and each builder returns *this so calls chain:
        // chunkedHead(200).chunk("ab").endChunks().
        steps_.push_back(Send{std::move(bytes)});
        return *this;
    }
    // One chunk of a chunked body.
    ScriptedResponse& chunk(std::string_view data)
    {
        char size[32];
        // The size line is hexadecimal: a 26-byte piece gives "1a\r\n", then the data and a CRLF.
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return send(std::string(size) + std::string(data) + "\r\n");
    }
    // The zero-size chunk and empty line end a chunked body, with no trailers.
    ScriptedResponse& endChunks() { return send("0\r\n\r\n"); }
    // Sends nothing for a while (ends early when the server stops).
    ScriptedResponse& pause(std::chrono::milliseconds duration)
    {
        // The pause waits on the server's shared condition variable, so the destructor ends it
        // early.
        steps_.push_back(Pause{duration});
        return *this;
    }
    // Sends nothing until the client closes the connection (or the server stops).
    ScriptedResponse& stallUntilClientCloses()
    {
        // This step ends the script, and any steps added after it never run.
        steps_.push_back(AwaitClose{});
        return *this;
    }

private:
    friend class ScriptedHttpServer;
    struct Send {
        std::string bytes;
    };
    struct Pause {
        std::chrono::milliseconds duration;
    };
    struct AwaitClose {};
    using Step = std::variant<Send, Pause, AwaitClose>;

    // The reason phrase is always "Scripted".
    static std::string statusLine(int code) { return "HTTP/1.1 " + std::to_string(code) + " Scripted\r\n"; }

    std::vector<Step> steps_;
};

// Pairs script entries with requests in the order their reading finishes, not the order
// connections open. Each connection gets one request and one answer, and then its worker closes
// it.
class ScriptedHttpServer {
public:
    // Requests beyond the script get "500" with the body "no script left".
    explicit ScriptedHttpServer(std::vector<ScriptedResponse> script = {}) : script_(script.begin(), script.end())
    {
        // SOCK_CLOEXEC keeps the listener out of any program a test starts with exec.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) {
            throw std::runtime_error("socket failed");
        }
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, which getsockname reads back.
        address.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener_, 16) != 0) {
            ::close(listener_);
            throw std::runtime_error("bind/listen on 127.0.0.1 failed");
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // Setting stopping_ first ends accept and read loops, pauses and stalls within one 10 ms poll
    // cycle. The acceptor is joined before the workers are taken, so no worker appears after the
    // swap. Workers are joined outside the lock because they take it themselves.
    ~ScriptedHttpServer()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        acceptor_.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& worker : workers) {
            worker.join();
        }
        ::close(listener_);
    }

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    // Appends to the end of the queue; answers already under way are not affected.
    void enqueue(ScriptedResponse response)
    {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(response));
    }

    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // How many connections the client closed while the script waited for it to.
    int clientCloses() const
    {
        std::lock_guard lock(mutex_);
        return clientCloses_;
    }

    // Waits until `count` requests arrived or `timeout` passed; true when they did.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
    }

    // Waits until `count` client closes were seen or `timeout` passed; true when they were.
    bool waitForClientCloses(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return clientCloses_ >= count; });
    }

private:
    // Every loop polls with a 10 ms timeout and rechecks this, which is how the server stops
    // without a wake pipe.
    bool stopping() const
    {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void acceptLoop()
    {
        while (!stopping()) {
            pollfd entry{listener_, POLLIN, 0};
            // accept4 runs only after poll reports the listener readable, so the loop returns to
            // the stop check at least every 10 ms; errors just retry.
            if (::poll(&entry, 1, 10) <= 0) {
                continue;
            }
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            // workers_ is changed under the lock because the destructor swaps it out.
            std::lock_guard lock(mutex_);
            // The worker owns the descriptor and closes it after serve returns, whatever path
            // serve took.
            workers_.emplace_back([this, connection] {
                serve(connection);
                ::close(connection);
            });
        }
    }

    // Reads until `buffer` holds `wanted` bytes; false when the peer closed or the server stops.
    bool readUntil(int connection, std::string& buffer, std::size_t wanted)
    {
        // Extra bytes read past wanted stay in buffer for the caller.
        while (buffer.size() < wanted) {
            if (!readSome(connection, buffer)) {
                return false;
            }
        }
        return true;
    }

    // Appends at most one recv's worth, up to 4096 bytes, and returns. It gives false on a poll
    // error, end of stream, a recv error or a stop.
    bool readSome(int connection, std::string& buffer)
    {
        while (!stopping()) {
            pollfd entry{connection, POLLIN, 0};
            int ready = ::poll(&entry, 1, 10);
            if (ready < 0) {
                return false;
            }
            if (ready == 0) {
                continue;
            }
            char data[4096];
            ssize_t count = ::recv(connection, data, sizeof data, 0);
            if (count <= 0) {
                return false;
            }
            buffer.append(data, static_cast<std::size_t>(count));
            return true;
        }
        return false;
    }

    // Gives nothing when the client closes or the server stops before the head or body is
    // complete. serve then records nothing and takes no script entry.
    std::optional<RecordedRequest> readRequest(int connection)
    {
        std::string buffer;
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!readSome(connection, buffer)) {
                return std::nullopt;
            }
        }
        RecordedRequest request;
        std::string head = buffer.substr(0, end);
        // rest holds any body bytes that arrived together with the head.
        std::string rest = buffer.substr(end + 4);
        std::size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        auto firstSpace = requestLine.find(' ');
        auto secondSpace = requestLine.find(' ', firstSpace + 1);
        request.method = requestLine.substr(0, firstSpace);
        request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        // Starts after the request line; the last header ends where head ends, since the blank
        // line was cut off. Lines without a colon are skipped, leading spaces and tabs are
        // dropped, and an all-blank value becomes empty.
        while (lineEnd != std::string::npos) {
            std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            auto colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        // Sends the interim 100 before reading the body, so a client waiting for it sends the
        // body; the value must match "100-continue" exactly.
        if (auto expect = request.header("Expect"); expect && *expect == "100-continue") {
            sendAll(connection, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        // Content-Length takes precedence over chunked encoding, and bytes beyond the length are
        // dropped. With neither header the body stays empty.
        if (auto length = request.header("Content-Length")) {
            std::size_t size = std::stoul(*length);
            if (!readUntil(connection, rest, size)) {
                return std::nullopt;
            }
            request.body = rest.substr(0, size);
        } else if (auto encoding = request.header("Transfer-Encoding"); encoding && *encoding == "chunked") {
            for (;;) {
                std::size_t sizeEnd;
                while ((sizeEnd = rest.find("\r\n")) == std::string::npos) {
                    if (!readSome(connection, rest)) {
                        return std::nullopt;
                    }
                }
                // stoul with base 16 stops at the first non-hex character, so a chunk extension
                // after ";" is ignored.
                std::size_t size = std::stoul(rest.substr(0, sizeEnd), nullptr, 16);
                if (!readUntil(connection, rest, sizeEnd + 2 + size + 2)) {
                    return std::nullopt;
                }
                request.body += rest.substr(sizeEnd + 2, size);
                rest.erase(0, sizeEnd + 2 + size + 2);
                if (size == 0) {
                    break;
                }
            }
        }
        return request;
    }

    // Loops because send may take fewer bytes than offered; MSG_NOSIGNAL turns a closed peer into
    // a failed send instead of SIGPIPE.
    static bool sendAll(int connection, std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    void serve(int connection)
    {
        auto request = readRequest(connection);
        if (!request) {
            return;
        }
        ScriptedResponse response;
        {
            // The request is recorded and the next entry taken under one lock, so the nth recorded
            // request always got the nth script entry.
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(*request));
            if (script_.empty()) {
                response = ScriptedResponse::status(500, "no script left");
            } else {
                response = std::move(script_.front());
                script_.pop_front();
            }
        }
        // Waiters are woken before any step runs, so waitForRequests can return while the answer
        // is still pending or stalled.
        changed_.notify_all();
        for (const auto& step : response.steps_) {
            if (const auto* send = std::get_if<ScriptedResponse::Send>(&step)) {
                if (!sendAll(connection, send->bytes)) {
                    // A failed send ends the script without counting a client close.
                    return;
                }
            } else if (const auto* pause = std::get_if<ScriptedResponse::Pause>(&step)) {
                std::unique_lock lock(mutex_);
                // The wait gives true only when stopping_ became true, which ends the script; a
                // timeout moves on to the next step.
                if (changed_.wait_for(lock, pause->duration, [&] { return stopping_; })) {
                    return;
                }
            } else {
                // Any step that is not Send or Pause is AwaitClose.
                awaitClientClose(connection);
                return;
            }
        }
    }

    // Discards whatever the client sends and counts one close on end of stream, a recv error or a
    // poll error; a stop ends the wait without counting.
    void awaitClientClose(int connection)
    {
        std::string ignored;
        while (!stopping()) {
            pollfd entry{connection, POLLIN, 0};
            int ready = ::poll(&entry, 1, 10);
            if (ready == 0) {
                continue;
            }
            char data[512];
            if (ready < 0 || ::recv(connection, data, sizeof data, 0) <= 0) {
                {
                    std::lock_guard lock(mutex_);
                    ++clientCloses_;
                }
                changed_.notify_all();
                return;
            }
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    // One condition variable serves request waiters, close waiters and pausing workers, and each
    // checks its own predicate.
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    // The front entry answers the next request that is read in full.
    std::deque<ScriptedResponse> script_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> workers_;
    int clientCloses_ = 0;
};

} // namespace ledra::testing
