/*
 * Runs a small HTTPS server on the loopback interface that records complete requests and answers
 * them through a replaceable handler. start() loads the identity, binds a port chosen by the
 * system and starts an accept thread, which gives each connection a thread of its own; that thread
 * does the TLS handshake and then loops over reading, parsing, recording and replying. All threads
 * share one State through a shared_ptr, with a mutex over the changing fields and one condition
 * variable for every kind of wait. stop() sets a flag, wakes the accept thread through a pipe,
 * shuts the sockets down and waits for the connections to end.
 */
#include "httpsd/HttpsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace zelmora::httpsd {

namespace {

// Compared between reads, so the buffer can pass this limit by up to one 16 KiB chunk before the
// request is refused.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// The declared length is compared with this before the body is read: 67,108,864 bytes are
// accepted, one more gets a 413.
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
// How long stop() waits for connection threads before it gives up on those still running.
constexpr auto kStopGrace = std::chrono::seconds(10);

// Folds ASCII letters only, independent of the locale. The sizes are compared first, which also
// keeps std::equal from reading past the end of b.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Strips spaces and tabs only. The result points into the caller's text and is valid only as long
// as that is.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// With duplicate fields the first one wins. The pointer refers into the list and is invalid once
// the list changes.
const std::string* findField(const HeaderFields& fields, std::string_view name) {
    for (const auto& field : fields) {
        if (equalsIgnoringCase(field.first, name)) {
            return &field.second;
        }
    }
    return nullptr;
}

// Unlisted codes get the neutral "Status", so the status line still has a phrase. refuse() also
// sends the phrase as its body.
const char* reasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// For these statuses HTTP ends the response at the head, so serve() adds no length and sends no
// body; extra bytes would be read as the start of the next response.
bool hasNoBody(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Parses the request line and the header fields (the head without its closing blank line).
bool parseHead(std::string_view head, RecordedRequest& request) {
    // Without a line break this is npos, and the substr below then takes the whole head as the
    // request line.
    std::size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    // The first and last space split the line. "GET /a?b=1 HTTP/1.1" has them at 3 and 10, giving
    // the six-character target "/a?b=1", path "/a" and query "b=1". With no space, or just one,
    // both searches give the same position and the line is refused.
    std::size_t firstSpace = requestLine.find(' ');
    std::size_t lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
        return false;
    }
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
    request.version = std::string(requestLine.substr(lastSpace + 1));
    if (request.method.empty() || request.target.empty() || request.version.rfind("HTTP/", 0) != 0) {
        return false;
    }
    std::size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    request.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);

    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        if (line.empty()) {
            continue;
        }
        // A line that starts with a blank continues the field before it: "X: a" followed by "  b"
        // becomes "a b". As the first field line it has nothing to continue, so the request is
        // refused.
        if (line.front() == ' ' || line.front() == '\t') {
            if (request.headerFields.empty()) {
                return false;
            }
            std::string& value = request.headerFields.back().second;
            value.push_back(' ');
            value.append(trimmed(line));
            continue;
        }
        // Only the first colon separates, so "Host: localhost:8443" keeps its port in the value. A
        // field with an empty name is refused.
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return false;
        }
        request.headerFields.emplace_back(std::string(line.substr(0, colon)),
                                          std::string(trimmed(line.substr(colon + 1))));
    }
    // A missing Host field is not an error; host then keeps its default value.
    if (const std::string* host = findField(request.headerFields, "Host")) {
        request.host = *host;
    }
    return true;
}

// Leaves out the blank line that ends the head; callers append "\r\n" themselves, followed by the
// body if there is one.
std::string responseHead(int status, const HeaderFields& fields) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : fields) {
        head += name + ": " + value + "\r\n";
    }
    return head;
}

}  // namespace

const std::string* RecordedRequest::header(std::string_view name) const {
    return findField(headerFields, name);
}

// Sets no Content-Length; serve() adds it from the body size when the reply goes out.
Reply Reply::text(int status, std::string body, std::string contentType) {
    Reply reply;
    reply.status = status;
    reply.headerFields.emplace_back("Content-Type", std::move(contentType));
    reply.body = std::move(body);
    return reply;
}

// Everything the threads share. The accept thread and each connection thread hold a shared_ptr to
// it, so it stays alive for a connection that outlasts the HttpsServer object.
struct HttpsServer::State {
    PemIdentity identity;
    // This, the descriptors and the port are set before the accept thread starts, which is why the
    // threads read them without the lock.
    SSL_CTX* context = nullptr;
    int listenFd = -1;
    // The pipe exists to interrupt poll(). Its byte is not read back, so the read end stays
    // readable once stop() has written.
    int wakeRead = -1;
    int wakeWrite = -1;
    int port = 0;
    std::thread acceptThread;

    // Guards the fields below except connectionThreads. Mutable, as is the condition variable, so
    // the const query methods can lock and wait.
    mutable std::mutex mutex;
    // Signalled when a request is recorded, a connection ends or stop() begins. Waiters share it,
    // so each one has to test its own condition.
    mutable std::condition_variable changed;
    bool stopping = false;
    Handler handler;
    std::vector<RecordedRequest> requests;
    // Sockets that stop() may shut down. A descriptor leaves the set under the same lock that
    // covers its close.
    std::set<int> openFds;
    // Raised by the accept thread before the connection thread exists, so stop() cannot see zero
    // while a connection is just about to start.
    std::size_t liveConnections = 0;
    std::size_t handshakes = 0;
    // Connection threads are joined, never left running: one still ending when the process exits loses the
    // OpenSSL state it holds for its thread. The accept thread owns the map, then stop(); the ids of threads
    // that are done come through endedThreads, under the mutex.
    std::map<std::thread::id, std::thread> connectionThreads;
    std::vector<std::thread::id> endedThreads;

    // Joins threads that have announced their end. The ids are swapped out under the lock and
    // joined after it is released, so other connections are not held up; the threads concerned
    // have nothing left to do but exit.
    void joinEndedConnections() {
        std::vector<std::thread::id> ended;
        {
            std::lock_guard lock(mutex);
            ended.swap(endedThreads);
        }
        for (std::thread::id id : ended) {
            auto found = connectionThreads.find(id);
            if (found != connectionThreads.end()) {
                found->second.join();
                connectionThreads.erase(found);
            }
        }
    }

    // Waits without a timeout for a client or for the wake pipe, and hands each accepted socket to
    // a new thread. It returns when stop() wakes it or when poll() fails for a reason other than a
    // signal.
    static void acceptLoop(const std::shared_ptr<State>& state) {
        for (;;) {
            pollfd fds[2] = {{state->listenFd, POLLIN, 0}, {state->wakeRead, POLLIN, 0}};
            int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Tested before the listening socket, so a stop wins over clients still waiting to be
            // accepted.
            if (fds[1].revents != 0) {
                return;
            }
            if ((fds[0].revents & POLLIN) == 0) {
                continue;
            }
            int fd = ::accept4(state->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            {
                std::lock_guard lock(state->mutex);
                // stop() may have set the flag between poll() and here. The socket is not
                // registered and has no thread yet, so it is closed on the spot.
                if (state->stopping) {
                    ::close(fd);
                    return;
                }
                state->openFds.insert(fd);
                ++state->liveConnections;
            }
            // Clearing finished threads at each new connection keeps the map from growing over a
            // long run.
            state->joinEndedConnections();
            std::thread thread(&State::serveConnection, state, fd);
            std::thread::id id = thread.get_id();
            // The new thread may already have ended by now. Its id is still found later, because
            // only this thread, or stop() after joining it, looks ids up.
            state->connectionThreads.emplace(id, std::move(thread));
        }
    }

    // Owns the socket from handshake to close. The shared_ptr is taken by value to keep the State
    // alive while the thread runs.
    static void serveConnection(std::shared_ptr<State> state, int fd) {
        // A client that hung up must not kill the process when the server writes to it.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        // The mask applies to this thread alone. A write to a closed connection then fails with an
        // error, which writeAll() turns into false.
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

        SSL* ssl = SSL_new(state->context);
        // A failed handshake, for example from a client that rejects the certificate, skips
        // serve() and is not counted, but goes through the same cleanup.
        if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
            {
                std::lock_guard lock(state->mutex);
                ++state->handshakes;
            }
            try {
                state->serve(ssl);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "HttpsServer: connection failed: %s\n", e.what());
            }
        }
        ERR_clear_error();
        // Must come before the count is lowered below: once stop() sees no live connections it
        // frees the context. SSL_free leaves the descriptor open, since SSL_set_fd does not pass
        // on ownership.
        if (ssl != nullptr) {
            SSL_free(ssl);
        }
        std::lock_guard lock(state->mutex);
        state->openFds.erase(fd);
        ::close(fd);  // under the lock, so stop() never shuts down a number already reused
        --state->liveConnections;
        state->endedThreads.push_back(std::this_thread::get_id());
        state->changed.notify_all();
    }

    // Does one blocking read and appends what arrived. False covers an orderly close, an error and
    // a socket shut down by stop(); callers treat them alike and end the connection.
    static bool readMore(SSL* ssl, std::string& buffer) {
        char chunk[16 * 1024];
        int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, std::size_t(n));
        return true;
    }

    // SSL_write takes an int length, so data goes out in pieces of at most 1 MiB: 2.5 MiB needs
    // three calls. Empty data succeeds without a call, which matters because a zero-length
    // SSL_write is not well defined.
    static bool writeAll(SSL* ssl, std::string_view data) {
        while (!data.empty()) {
            int n = SSL_write(ssl, data.data(), int(std::min<std::size_t>(data.size(), 1 << 20)));
            if (n <= 0) {
                return false;
            }
            data.remove_prefix(std::size_t(n));
        }
        return true;
    }

    // Sends a short error and closes. The caller must return afterwards: the rest of the input was
    // not consumed, so the start of a next request is unknown.
    static void refuse(SSL* ssl, int status) {
        std::string text = reasonPhrase(status);
        HeaderFields fields = {{"Content-Type", "text/plain"},
                               {"Content-Length", std::to_string(text.size())},
                               {"Connection", "close"}};
        writeAll(ssl, responseHead(status, fields) + "\r\n" + text);
        SSL_shutdown(ssl);
    }

    // Repeats the reply body until the client goes away or the server stops. No Content-Length is
    // added, so the client has to read until the connection closes.
    void serveEndlessly(SSL* ssl, const Reply& reply) {
        HeaderFields fields = reply.headerFields;
        fields.emplace_back("Connection", "close");
        // An empty body returns here; otherwise the loop below would spin without sending
        // anything.
        if (!writeAll(ssl, responseHead(reply.status, fields) + "\r\n") || reply.body.empty()) {
            return;
        }
        while (writeAll(ssl, reply.body)) {
            // Checked after each round. If the write itself is blocked, the socket shutdown in
            // stop() makes it fail and ends the loop.
            std::lock_guard lock(mutex);
            if (stopping) {
                return;
            }
        }
    }

    // Answers requests on one connection until either side closes it.
    void serve(SSL* ssl) {
        // Lives across requests: a read can bring in the start of the next request, and those
        // bytes must be kept for the next round.
        std::string buffer;
        for (;;) {
            std::size_t headEnd;
            while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (buffer.size() > kMaxHeadBytes) {
                    refuse(ssl, 431);
                    return;
                }
                if (!readMore(ssl, buffer)) {
                    return;
                }
            }
            RecordedRequest request;
            if (!parseHead(std::string_view(buffer).substr(0, headEnd), request)) {
                refuse(ssl, 400);
                return;
            }
            // The 4 covers the "\r\n\r\n" after the head; what remains is the body and perhaps a
            // further request.
            buffer.erase(0, headEnd + 4);
            if (request.header("Transfer-Encoding") != nullptr) {
                refuse(ssl, 501);  // the library always sends a length
                return;
            }
            // Stays zero when there is no Content-Length, so such a request has an empty body.
            std::size_t length = 0;
            if (const std::string* field = request.header("Content-Length")) {
                char* end = nullptr;
                unsigned long long parsed = std::strtoull(field->c_str(), &end, 10);
                // The whole value must be used up: "12abc" stops at the "a" and gets a 400. A
                // number too big for the type comes back as its maximum and falls into the 413
                // below.
                if (field->empty() || *end != '\0') {
                    refuse(ssl, 400);
                    return;
                }
                if (parsed > kMaxBodyBytes) {
                    refuse(ssl, 413);
                    return;
                }
                length = std::size_t(parsed);
            }
            // The client may hold its body back until it sees this interim response, so it is sent
            // before waiting for more. If the body has already arrived in full, it is skipped.
            const std::string* expect = request.header("Expect");
            if (expect != nullptr && equalsIgnoringCase(*expect, "100-continue") && buffer.size() < length &&
                !writeAll(ssl, "HTTP/1.1 100 Continue\r\n\r\n")) {
                return;
            }
            while (buffer.size() < length) {
                if (!readMore(ssl, buffer)) {
                    return;
                }
            }
            request.body = buffer.substr(0, length);
            buffer.erase(0, length);

            // The handler is copied under the lock but called outside it, so it may call methods
            // such as requestCount() without a deadlock, and a slow one does not block other
            // connections.
            Handler answer;
            {
                std::lock_guard lock(mutex);
                // Recorded before the answer is made, so waitForRequests() can return while the
                // reply is still on its way.
                requests.push_back(request);
                answer = handler;
                changed.notify_all();
            }
            Reply reply;
            if (answer) {
                try {
                    reply = answer(request);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "HttpsServer: handler threw: %s\n", e.what());
                    // The failure becomes an ordinary reply, so the client gets a response and the
                    // connection can go on.
                    reply = Reply::text(500, "handler failed");
                }
            } else {
                reply = Reply::text(200, "ok");
            }
            if (reply.delaySeconds > 0) {
                std::unique_lock lock(mutex);
                auto delay = std::chrono::duration<double>(reply.delaySeconds);
                // Other events also signal this variable; only stopping cuts the delay short. The
                // result is false when the delay ran out, and the reply is then sent.
                if (changed.wait_for(lock, delay, [&] { return stopping; })) {
                    return;
                }
            }
            // The client sees the TLS connection close without a single byte of response, after
            // any delay has passed.
            if (reply.dropConnection) {
                SSL_shutdown(ssl);
                return;
            }

            const std::string* connection = request.header("Connection");
            // Points into reply.headerFields, not into the copy made below, so appending to that
            // copy does not invalidate it.
            const std::string* replyConnection = findField(reply.headerFields, "Connection");
            // Versions other than HTTP/1.1 get one reply per connection. For 1.1 the connection
            // stays open unless either side's field is exactly "close", in any letter case.
            bool keepAlive = request.version == "HTTP/1.1" &&
                             !(connection && equalsIgnoringCase(*connection, "close")) &&
                             !(replyConnection && equalsIgnoringCase(*replyConnection, "close"));
            // Branches off before a Content-Length is added, since a body without end has none.
            if (reply.endlessBody) {
                serveEndlessly(ssl, reply);
                return;
            }
            HeaderFields fields = reply.headerFields;
            // A length set by the handler is kept as it is, even if it differs from the body size.
            if (!hasNoBody(reply.status) && findField(fields, "Content-Length") == nullptr) {
                fields.emplace_back("Content-Length", std::to_string(reply.body.size()));
            }
            if (replyConnection == nullptr) {
                fields.emplace_back("Connection", keepAlive ? "keep-alive" : "close");
            }
            std::string message = responseHead(reply.status, fields) + "\r\n";
            // A HEAD reply still states the length of the body it would have had, but the body
            // itself is held back.
            if (request.method != "HEAD" && !hasNoBody(reply.status)) {
                message += reply.body;
            }
            if (!writeAll(ssl, message)) {
                return;
            }
            if (!keepAlive) {
                SSL_shutdown(ssl);
                return;
            }
        }
    }
};

// Only stores the identity; whether it can be used shows in start().
HttpsServer::HttpsServer(PemIdentity identity) : state_(std::make_shared<State>()) {
    state_->identity = std::move(identity);
}

HttpsServer::~HttpsServer() {
    stop();
}

// Sets everything up in order and starts the accept thread last, so that thread sees complete
// state. Calling it again while listening changes nothing.
bool HttpsServer::start() {
    State& state = *state_;
    if (state.listenFd >= 0) {
        return true;
    }
    // Prints both the OpenSSL error and errno, since the steps below fail in one or the other, and
    // returns false so callers can return it directly.
    auto fail = [&](const char* what) {
        char text[256] = "no detail";
        if (unsigned long code = ERR_get_error()) {
            ERR_error_string_n(code, text, sizeof text);
        }
        std::fprintf(stderr, "HttpsServer: %s failed: %s (%s)\n", what, text, std::strerror(errno));
        ERR_clear_error();
        return false;
    };

    state.context = SSL_CTX_new(TLS_server_method());
    if (state.context == nullptr) {
        return fail("SSL_CTX_new");
    }
    SSL_CTX_set_min_proto_version(state.context, TLS1_2_VERSION);
    // No session resumption: every connection shows its certificate and gets it checked.
    SSL_CTX_set_session_cache_mode(state.context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(state.context, SSL_OP_NO_TICKET);
    // TLS 1.3 has its own ticket count, and with the option above alone it would still send
    // tickets that refer to server-side state.
    SSL_CTX_set_num_tickets(state.context, 0);
    // The BIO reads the identity's text in place. PEM_read_bio_X509 takes the first certificate in
    // it, so no intermediate chain is loaded.
    BIO* certificateBio =
        BIO_new_mem_buf(state.identity.certificatePem.data(), int(state.identity.certificatePem.size()));
    X509* certificate =
        certificateBio ? PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(certificateBio);
    BIO* keyBio =
        BIO_new_mem_buf(state.identity.privateKeyPem.data(), int(state.identity.privateKeyPem.size()));
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(keyBio);
    // The last check makes sure the key belongs to the certificate; a mismatched pair fails here
    // instead of in each handshake.
    bool loaded = certificate != nullptr && key != nullptr &&
                  SSL_CTX_use_certificate(state.context, certificate) == 1 &&
                  SSL_CTX_use_PrivateKey(state.context, key) == 1 &&
                  SSL_CTX_check_private_key(state.context) == 1;
    // The context holds its own references by now, so the local ones are released whether or not
    // loading worked.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!loaded) {
        return fail("loading the certificate and key");
    }

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        return fail("pipe2");
    }
    state.wakeRead = wake[0];
    state.wakeWrite = wake[1];

    state.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state.listenFd < 0) {
        return fail("socket");
    }
    int yes = 1;
    ::setsockopt(state.listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, so several servers can run side by side.
    // getsockname() then overwrites address with the port actually chosen.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(state.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state.listenFd, 256) != 0 ||
        ::getsockname(state.listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // Reported before the close, which could change errno.
        bool failed = fail("listening on 127.0.0.1");
        ::close(state.listenFd);
        state.listenFd = -1;
        return failed;
    }
    state.port = ntohs(address.sin_port);
    state.acceptThread = std::thread(&State::acceptLoop, state_);
    return true;
}

// The order matters: the accept thread is joined before the sockets are shut down, so no
// connection can be added after that pass. A second call, such as the destructor's after an
// explicit stop, returns early.
void HttpsServer::stop() {
    State& state = *state_;
    {
        std::lock_guard lock(state.mutex);
        if (state.stopping) {
            return;
        }
        state.stopping = true;
        // Ends reply delays at once, so they do not use up the grace time.
        state.changed.notify_all();
    }
    if (state.wakeWrite >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t written = ::write(state.wakeWrite, &byte, 1);
    }
    if (state.acceptThread.joinable()) {
        state.acceptThread.join();
    }
    bool ended;
    {
        std::unique_lock lock(state.mutex);
        // Shutting down wakes a thread blocked in a read or write but keeps the descriptor number
        // taken; the connection thread itself does the close.
        for (int fd : state.openFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
        // The wait releases the lock, which ending connections need to sign off. It is false if
        // one is still running after the grace time, for example in a handler that does not
        // return.
        ended = state.changed.wait_for(lock, kStopGrace, [&] { return state.liveConnections == 0; });
    }
    if (state.listenFd >= 0) {
        ::close(state.listenFd);
    }
    for (int fd : {state.wakeRead, state.wakeWrite}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Safe to touch the map here without a lock, because the accept thread is gone. What stays in
    // it afterwards are threads that did not end in time.
    state.joinEndedConnections();
    for (auto& [id, thread] : state.connectionThreads) {
        thread.detach();  // stuck: left to the process
    }
    state.connectionThreads.clear();
    if (ended && state.context != nullptr) {
        SSL_CTX_free(state.context);  // otherwise a stuck connection still uses it: left to the process
    }
    state.context = nullptr;
}

// Zero until start() has succeeded. Read without the lock, so call it after start() has returned.
int HttpsServer::port() const {
    return state_->port;
}

// Takes effect from the next request recorded; an answer in progress keeps the copy it took. An
// empty handler brings back the plain 200 "ok".
void HttpsServer::setHandler(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

// Returns a copy, so the caller can look through it while connections go on adding requests.
std::vector<RecordedRequest> HttpsServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t HttpsServer::requestCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

// The count is a total since the server was made, not a number of new requests: with two recorded,
// waiting for 3 waits for one more, and waiting for 2 returns at once. False means the time ran
// out first.
bool HttpsServer::waitForRequests(std::size_t count, double timeoutSeconds) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                    [&] { return state_->requests.size() >= count; });
}

// Counts completed handshakes, including connections closed since. Three requests over one
// kept-alive connection add one.
std::size_t HttpsServer::connectionCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->handshakes;
}

std::string connectToFor(int port) {
    return "::127.0.0.1:" + std::to_string(port);
}

// Binds to port 0 to have the system choose, reads the number back and closes the socket without
// ever listening. Nothing reserves the port afterwards, so use it soon. Returns 0 on failure.
int unusedLocalPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace zelmora::httpsd
