#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/HostFixture.h"
#include "support/TestHttpsServer.h"
#include "zelmora/platform/BackgroundSession.h"
#include "zelmora/service/ZMWSManager.h"

namespace zelmora::test {

// A host (HostFixture) whose service hosts all reach a local HTTPS server, trusted through a CA made for the
// test.
class ServiceFixture {
  public:
    explicit ServiceFixture(HostFixture::Options options = {}, bool rogueCertificate = false);
    ~ServiceFixture();

    HostFixture& host() { return host_; }
    TestHttpsServer& server() { return *server_; }
    const TestCertificateSet& certificates() const { return *certificates_; }

    // Runs the main loop until the predicate holds (at most timeoutSeconds of real time).
    bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds = 10);

  private:
    HostFixture host_;
    TempDir certificateDir_;
    std::optional<TestCertificateSet> certificates_;
    std::unique_ptr<TestHttpsServer> server_;
};

// Runs the main loop until the predicate holds, at most timeoutSeconds of real time; answers the predicate.
bool runMainLoopUntil(const std::function<bool()>& predicate, double timeoutSeconds = 10);

// A background session's delegate that keeps each finished task's request as it went out. A test that makes
// the session of an identifier first sees the tasks the library then starts on it.
class SentRequestsDelegate : public platform::BackgroundSessionDelegate {
  public:
    void didFinishDownloading(platform::BackgroundSession&, platform::DownloadTask&,
                              const std::filesystem::path&) override {}
    void didComplete(platform::BackgroundSession&, platform::DownloadTask& task,
                     const std::optional<platform::Error>&) override {
        std::lock_guard lock(mutex_);
        sent_.push_back(task.currentRequest());
    }
    std::vector<platform::UrlRequest> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<platform::UrlRequest> sent_;
};

// A delegate that records what each call told it.
class RecordingDelegate : public ZMWSManagerDelegate {
  public:
    struct Outcome {
        bool finished = false;
        Value result;
        std::shared_ptr<ZMWSError> error;
        std::optional<Date> dateLastCache;
        std::int32_t tag = 0;
    };

    void zmwsFailedDownload(ZMWSManager& call) override { record(call, false); }
    void zmwsFinishedDownload(ZMWSManager& call) override { record(call, true); }

    std::vector<Outcome> outcomes;

  private:
    void record(ZMWSManager& call, bool finished) {
        outcomes.push_back({finished, call.result(), call.zmwsError(), call.dateLastCache(), call.tag()});
    }
};

}  // namespace zelmora::test
