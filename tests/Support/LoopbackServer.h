// An HTTP/1.1 server on 127.0.0.1 for tests, plain or TLS, with certificates made
// at test time by the openssl command. It records every accepted connection and
// every request, and answers each request with what the test's handler returns.
// Test binaries that include it link OpenSSL::SSL.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ledra::testing {

// A CA and a server certificate signed by it, for the given DNS names and 127.0.0.1.
struct TestCertificates {
    // Writes an openssl config into folder and runs three commands: a self-signed CA, then a
    // server key and signing request, then the server certificate signed by that CA with the
    // server_ext section. Any failing command throws runtime_error. folder must exist, be writable
    // and contain no single quote, since paths are quoted by hand.
    TestCertificates(const std::filesystem::path& folder, const std::vector<std::string>& dnsNames)
        : caFile(folder / "ca.crt"), certFile(folder / "server.crt"), keyFile(folder / "server.key") {
        std::string altNames = "IP:127.0.0.1";
        for (const auto& name : dnsNames)
            altNames += ",DNS:" + name;
        const auto config = folder / "openssl.cnf";
        // The ofstream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the commands read it.
        std::ofstream(config) << "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Ledra Test\n"
                                 "[ca_ext]\nbasicConstraints = critical,CA:TRUE\n"
                                 "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n"
                                 "[server_ext]\nbasicConstraints = CA:FALSE\n"
                                 "keyUsage = critical,digitalSignature\nextendedKeyUsage = serverAuth\n"
                                 "subjectAltName = "
                              << altNames << "\n";
        const std::string dir = folder.string();
        // Each run makes a fresh P-256 key written without a passphrase (-nodes), so the server
        // can load it without a prompt.
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        run("openssl req -x509 -config '" + dir + "/openssl.cnf' -extensions ca_ext" + key + " -keyout '" + dir
            + "/ca.key' -out '" + dir + "/ca.crt' -days 2 -subj '/CN=Ledra Test CA'");
        run("openssl req -new -config '" + dir + "/openssl.cnf'" + key + " -keyout '" + dir + "/server.key' -out '"
            + dir + "/server.csr' -subj '/CN=Ledra Test Server'");
        // The server certificate is signed with the CA key made just before, so clients that trust
        // caFile accept it; both certificates are valid for two days.
        run("openssl x509 -req -in '" + dir + "/server.csr' -CA '" + dir + "/ca.crt' -CAkey '" + dir
            + "/ca.key' -set_serial 2 -days 2 -extfile '" + dir + "/openssl.cnf' -extensions server_ext -out '" + dir
            + "/server.crt'");
    }

    std::filesystem::path caFile;
    std::filesystem::path certFile;
    std::filesystem::path keyFile;

private:
    static void run(const std::string& command) {
        // Both output streams are discarded and only the exit status is checked; the thrown
        // message carries the whole command.
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
            throw std::runtime_error("openssl failed: " + command);
        }
    }
};

// One request as the server read it: method and target from the request line, headers in arrival
// order with their names as sent, and the body read up to Content-Length.
struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Matches the name without regard to letter case; with repeated headers the first one wins,
    // and an absent header gives nothing.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                    return std::tolower(a) == std::tolower(b);
                }))
                return v;
        }
        return std::nullopt;
    }
};

// The answer the handler returns for one request; the defaults give an empty 200.
struct CannedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    // Wait this long before answering at all.
    std::chrono::milliseconds delay{0};
    // When not empty: the body goes out in these pieces, each after its pause,
    // without a length; the connection closes after the last one.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces{};
};

// Each accepted connection is served on its own worker thread for exactly one request and then
// closed. The handler runs on those worker threads, possibly several at once, so a handler shared
// between connections must guard its own state.
class LoopbackServer {
public:
    using Handler = std::function<CannedResponse(const ReceivedRequest&)>;

    // A null tls gives plain HTTP; otherwise one context holding the certificate chain and key
    // serves every connection.
    explicit LoopbackServer(Handler handler, const TestCertificates* tls = nullptr) : handler_(std::move(handler)) {
        // OpenSSL writes with plain write(): a peer that hung up must not end the test binary.
        ::signal(SIGPIPE, SIG_IGN);
        if (tls) {
            context_ = SSL_CTX_new(TLS_server_method());
            if (!context_ || SSL_CTX_use_certificate_chain_file(context_, tls->certFile.c_str()) != 1
                || SSL_CTX_use_PrivateKey_file(context_, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
                throw std::runtime_error("cannot load the test certificate");
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // The port stays zero, so bind lets the system choose a free loopback port; getsockname
        // then reads the chosen port back into port_.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener_, 64) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The wake pipe is the only way to interrupt the acceptor, whose poll has no timeout.
        if (::pipe(wakePipe_) != 0) throw std::runtime_error("pipe");
        // The thread starts last, after every member it reads has been set.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    // The order matters. The destructor marks stopping and shuts down open sockets under the lock,
    // wakes any pause, wakes the acceptor and joins it. Only then does it join the workers,
    // because the acceptor may still add to workers_ until it returns.
    ~LoopbackServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // shutdown rather than close makes a worker blocked in recv or SSL_read return at
            // once, while the descriptor stays valid until that worker's finish closes it.
            for (int fd : openSockets_)
                ::shutdown(fd, SHUT_RDWR);
        }
        // Wakes workers inside pause, so delayed or piecewise answers end early.
        stopped_.notify_all();
        char byte = 1;
        [[maybe_unused]] auto written = ::write(wakePipe_[1], &byte, 1);
        acceptor_.join();
        for (auto& worker : workers_)
            worker.join();
        ::close(listener_);
        ::close(wakePipe_[0]);
        ::close(wakePipe_[1]);
        // The context is freed only after every worker that used it has been joined.
        if (context_) SSL_CTX_free(context_);
    }

    int port() const { return port_; }

    // Counts every accepted connection, including those whose handshake or request later failed.
    int connectionCount() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }

    // A copy of the requests so far, taken under the lock (the server's threads keep
    // adding). Keep it in a variable before holding references into it: a reference
    // into `requests().at(i)` dangles once the statement ends. One request is
    // `request(i)`.
    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // A copy of the `index`th request; std::out_of_range when fewer have arrived. Being a
    // value, a reference to one of its members (`const auto& body = request(0).body;`)
    // keeps it alive.
    ReceivedRequest request(std::size_t index) const {
        std::lock_guard lock(mutex_);
        return requests_.at(index);
    }

    // Blocks until `count` requests have arrived or the time is up.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        // Gives true as soon as at least count requests are recorded, and false on timeout.
        return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
    }

private:
    // The wake pipe is checked before the listener, so once the destructor writes to it the loop
    // ends even with a connection pending.
    void acceptLoop() {
        while (true) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
            // A failed poll, for example one interrupted by a signal, just polls again.
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            // The lock is held while the worker is created. This means the worker cannot reach
            // finish and erase its socket before the socket is listed. Because stopping_ is
            // checked under the same lock, no connection is added after the destructor has shut
            // down the open ones.
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(client);
                return;
            }
            ++connections_;
            openSockets_.push_back(client);
            // Workers are joined only in the destructor, so each finished connection keeps its
            // thread object until then.
            workers_.emplace_back([this, client] { serve(client); });
        }
    }

    // Waits unless the server stops first; false when it stops.
    bool pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex_);
        // Gives false when stopping_ became true during the wait or was true already.
        return !stopped_.wait_for(lock, duration, [&] { return stopping_; });
    }

    // Handles the TLS handshake if configured, reads the head and body, records the request, asks
    // the handler and answers. Every exit path goes through finish.
    void serve(int client) {
        SSL* ssl = nullptr;
        if (context_) {
            ssl = SSL_new(context_);
            SSL_set_fd(ssl, client);
            // A failed handshake records no request, although the connection is still counted.
            if (SSL_accept(ssl) != 1) {
                finish(client, ssl);
                return;
            }
        }
        // Both lambdas hide whether the connection uses TLS; n <= 0 means closed or failed in
        // either case.
        auto receive = [&](char* buffer, int size) -> int {
            return ssl ? SSL_read(ssl, buffer, size) : static_cast<int>(::recv(client, buffer, size, 0));
        };
        auto sendAll = [&](const std::string& bytes) {
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                int n = ssl ? SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                            : static_cast<int>(::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL));
                if (n <= 0) return false;
                sent += static_cast<std::size_t>(n);
            }
            return true;
        };

        std::string data;
        char buffer[4096];
        std::size_t headerEnd;
        // Reads until the blank line that ends the headers; bytes after it already belong to the
        // body.
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            int n = receive(buffer, sizeof buffer);
            if (n <= 0) {
                finish(client, ssl);
                return;
            }
            data.append(buffer, static_cast<std::size_t>(n));
        }
        ReceivedRequest request;
        // The request line is split at its first two spaces: "GET /a?b=1 HTTP/1.1" gives method
        // "GET" and target "/a?b=1".
        std::size_t lineEnd = data.find("\r\n");
        std::string requestLine = data.substr(0, lineEnd);
        auto firstSpace = requestLine.find(' ');
        auto secondSpace = requestLine.find(' ', firstSpace + 1);
        request.method = requestLine.substr(0, firstSpace);
        request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        std::size_t contentLength = 0;
        // Header lines run from after the request line up to headerEnd. Each is split at its first
        // colon and leading spaces of the value are dropped, so "Content-Length:  12" gives "12".
        for (std::size_t at = lineEnd + 2; at < headerEnd;) {
            std::size_t end = data.find("\r\n", at);
            std::string line = data.substr(at, end - at);
            auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            if (strcasecmp(name.c_str(), "Content-Length") == 0) contentLength = std::stoul(value);
            request.headers.emplace_back(name, value);
            at = end + 2;
        }
        // Whatever arrived after the blank line starts the body; without Content-Length this is
        // the whole body.
        request.body = data.substr(headerEnd + 4);
        // A peer that closes before the full body arrives leaves a short body, and the request is
        // still recorded.
        while (request.body.size() < contentLength) {
            int n = receive(buffer, sizeof buffer);
            if (n <= 0) break;
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            // The request is recorded and waiters are woken before the handler runs, so a test can
            // see the request while the handler is still blocking.
            requests_.push_back(request);
        }
        arrived_.notify_all();

        CannedResponse response = handler_(request);
        // A delay ended by the destructor drops the connection without any answer.
        if (response.delay.count() > 0 && !pause(response.delay)) {
            finish(client, ssl);
            return;
        }
        // The reason phrase is "Status" whatever the code.
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\n";
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        // Every answer closes the connection, in line with the one request per connection.
        head += "Connection: close\r\n";
        if (response.pieces.empty()) {
            head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n" + response.body;
            sendAll(head);
        } else if (sendAll(head + "\r\n")) {
            for (const auto& [wait, piece] : response.pieces) {
                if (!pause(wait) || !sendAll(piece)) break;
            }
        }
        finish(client, ssl);
    }

    // Ends the TLS session, then removes the socket from openSockets_ and shuts down and closes
    // it, all under the lock, so the destructor never shuts down a descriptor number the system
    // has already reused.
    void finish(int client, SSL* ssl) {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        std::lock_guard lock(mutex_);
        std::erase(openSockets_, client);
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }

    Handler handler_;
    // Null for plain HTTP.
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    // The acceptor polls [0]; the destructor writes to [1].
    int wakePipe_[2] = {-1, -1};
    std::thread acceptor_;
    // Filled only by the acceptor under mutex_; the destructor reads it after the acceptor has
    // joined.
    std::vector<std::thread> workers_;

    // Guards stopping_, connections_, openSockets_ and requests_.
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    // Notified once, when the destructor sets stopping_.
    std::condition_variable stopped_;
    bool stopping_ = false;
    int connections_ = 0;
    // Sockets of connections still being served, shut down when the server stops.
    std::vector<int> openSockets_;
    std::vector<ReceivedRequest> requests_;
};

} // namespace ledra::testing
