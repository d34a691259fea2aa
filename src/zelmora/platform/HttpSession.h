#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelmora/platform/Error.h"
#include "zelmora/platform/SerialQueue.h"
#include "zelmora/platform/UrlRequest.h"
#include "zelmora/platform/Value.h"

namespace zelmora::platform {

struct HttpResponse {
    std::string url;
    int statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headerFields;
};

class HttpSession;
class DataTask;

// The largest answer body a transfer takes in: answers are small, and one that goes on past this ends as a
// transfer error (kUrlErrorDataLengthExceedsMaximum) while it arrives, so it cannot take the host's memory.
inline constexpr std::size_t kMaxAnswerBodyBytes = 32 * 1024 * 1024;

// What a session tells its delegate, on the session's queue.
class HttpSessionDelegate {
  public:
    virtual ~HttpSessionDelegate() = default;
    virtual void didSendBodyData(HttpSession& /*session*/, DataTask& /*task*/, std::int64_t /*bytesSent*/,
                                 std::int64_t /*totalBytesSent*/, std::int64_t /*totalBytesExpectedToSend*/) {
    }
};

using DataTaskCompletion =
    std::function<void(Bytes body, std::optional<HttpResponse> response, std::optional<Error> error)>;

// One transfer. Created suspended; resume() starts it. Its completion runs once, on the session's queue.
class DataTask : public std::enable_shared_from_this<DataTask> {
  public:
    virtual ~DataTask() = default;
    virtual void resume() = 0;
    // A suspended task never delivers until resumed again.
    virtual void suspend() = 0;
    // Ends the transfer with a cancellation error (kUrlErrorCancelled).
    virtual void cancel() = 0;
    virtual const UrlRequest& originalRequest() const = 0;
};

// HTTPS over libcurl: transfers run on one shared worker (one multi handle, so the CA bundle is loaded once
// per process); each session delivers completions and delegate calls on a serial queue of its own.
// Certificates are always verified; the settings (service domain, extra CA file, connection overrides) are
// read once from the environment, or set by the host before the first transfer.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    // A new session with its own serial queue; it keeps its delegate strongly until invalidated.
    static std::shared_ptr<HttpSession> create(std::shared_ptr<HttpSessionDelegate> delegate = nullptr);
    // The process-wide session for plain transfers, with no delegate.
    static const std::shared_ptr<HttpSession>& shared();

    virtual ~HttpSession() = default;
    virtual std::shared_ptr<DataTask> dataTask(const UrlRequest& request, DataTaskCompletion completion) = 0;
    // Lets running tasks finish, then drops the delegate.
    virtual void finishTasksAndInvalidate() = 0;
    virtual SerialQueue& delegateQueue() = 0;
};

// Deployment settings of the transfers and sockets.
struct NetworkSettings {
    std::string serviceDomain = "zelmora.test";
    std::string caFile;  // extra trusted CA bundle (PEM); empty: the system's store only
    // "HOST:PORT:ADDR:PORT" entries, as curl's CONNECT_TO.
    std::vector<std::string> connectTo;

    // From ZELMORA_SERVICE_DOMAIN, ZELMORA_CA_FILE and ZELMORA_CONNECT_TO (comma-separated).
    static NetworkSettings fromEnvironment();
    // The settings in force; read from the environment on first use unless set before.
    static const NetworkSettings& current();
    static void set(NetworkSettings settings);
    // What is wrong with one "HOST:PORT:ADDR:PORT" entry; nothing when it is good.
    static std::optional<std::string> connectToProblem(std::string_view entry);
    // Where a socket to host:port should really connect, after the overrides.
    std::pair<std::string, int> resolve(const std::string& host, int port) const;
};

}  // namespace zelmora::platform
