#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpsd/Certificates.h"

// A small HTTPS/1.1 server on 127.0.0.1 for the service emulator and the tests. It keeps each request exactly
// as it came on the wire (header fields in their order and letter case, the raw query text), which
// general-purpose server libraries do not give. No test framework in it.
namespace zelmora::httpsd {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;   // as on the request line: path and query, still encoded
    std::string path;     // the target up to '?'
    std::string query;    // the raw text after '?', empty when none
    std::string version;  // "HTTP/1.1"
    std::string host;     // the Host field
    HeaderFields headerFields;
    std::string body;

    // The first field of that name, compared without regard to letter case; null when absent.
    const std::string* header(std::string_view name) const;
};

struct Reply {
    int status = 200;
    // Sent in this order. Content-Length and Connection are added unless given here.
    HeaderFields headerFields;
    std::string body;
    // Real seconds to wait before answering (a stopping server stops waiting).
    double delaySeconds = 0;
    // Close the connection without answering.
    bool dropConnection = false;
    // Send the body again and again, without a length, until the client goes away or the server stops.
    bool endlessBody = false;

    static Reply text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
};

class HttpsServer {
  public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    // Serves with this certificate and key (for instance the rogue one, to see a client refuse it).
    explicit HttpsServer(PemIdentity identity);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Listens on 127.0.0.1 on a port the system picks; false (with a line on stderr) when it cannot.
    bool start();
    // Closes every connection and waits for the server's threads to end.
    void stop();
    int port() const;

    // Answers each request; 200 "ok" until set. Runs on the connection's thread.
    void setHandler(Handler handler);

    // Every request received so far, in the order they came in (recorded before the handler runs).
    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // Waits at most timeoutSeconds for at least count requests.
    bool waitForRequests(std::size_t count, double timeoutSeconds) const;
    // TLS connections accepted so far (handshakes that completed).
    std::size_t connectionCount() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// A connection override ("HOST:PORT:ADDR:PORT", empty fields matching any) that sends every host and port to
// the server on 127.0.0.1.
std::string connectToFor(int port);

// A port on 127.0.0.1 on which nothing listens (it was free a moment ago).
int unusedLocalPort();

}  // namespace zelmora::httpsd
