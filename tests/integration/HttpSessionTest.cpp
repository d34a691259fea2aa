// HTTPS transfers against a local TLS server with a CA made for the test: what goes on the wire, what comes
// back, errors, task control and where completions run.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/TestHttpsServer.h"
#include "zelmora/platform/HttpSession.h"
#include "zelmora/platform/RunLoop.h"
#include "zelmora/platform/TrustedCertificates.h"

namespace zelmora::platform {
namespace {

using test::HeaderFields;
using test::RecordedRequest;
using test::Reply;
using test::TestHttpsServer;

constexpr double kWait = 20;  // upper bound for things that take milliseconds
// The name exists only in the test certificate; connectTo sends the connection to the local port
// while the URL, the Host field and the certificate check go on using this name.
const std::string kBase = "https://sdk-testapp.zelmora.test";

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

struct Outcome {
    Bytes body;
    std::optional<HttpResponse> response;
    std::optional<Error> error;
    // Taken while the completion runs, since afterwards no one can tell on which thread it was. It
    // stays false if the session was already gone.
    bool onSessionQueue = false;
};

// Collects completions from whatever thread they come on.
class Outcomes {
  public:
    // Holds the session weakly: the completion is handed to one of the session's own tasks, and a
    // strong reference could keep the session alive through itself. The collector is held by plain
    // pointer, so it must outlive the tasks that use it.
    DataTaskCompletion completion(const std::shared_ptr<HttpSession>& session) {
        std::weak_ptr<HttpSession> weak = session;
        return [this, weak](Bytes body, std::optional<HttpResponse> response, std::optional<Error> error) {
            Outcome outcome{std::move(body), std::move(response), std::move(error), false};
            if (auto alive = weak.lock()) {
                outcome.onSessionQueue = alive->delegateQueue().isCurrent();
            }
            std::lock_guard lock(mutex_);
            list_.push_back(std::move(outcome));
            changed_.notify_all();
        };
    }

    // Checks the count before it sleeps and after each wake-up, so outcomes that came earlier are
    // not missed and a spurious wake-up does no harm. False means that the time ran out with fewer
    // than count.
    bool waitFor(std::size_t count, double seconds = kWait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return list_.size() >= count; });
    }

    // Returns a copy made under the lock, so a test can look through it while further completions
    // come in.
    std::vector<Outcome> list() {
        std::lock_guard lock(mutex_);
        return list_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Outcome> list_;
};

// Waits until everything queued so far on the queue has run.
bool drain(SerialQueue& queue) {
    // The promise is shared with the block, which may still run after the wait here has timed out
    // and this function has returned. The queue is serial, so the marker runs only after what was
    // queued ahead of it.
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    queue.async([ran] { ran->set_value(); });
    return done.wait_for(std::chrono::duration<double>(kWait)) == std::future_status::ready;
}

// Gives each test its own certificates, HTTPS server and network settings. SetUp goes in that
// order because the server needs its certificate and the settings need the server's port. The
// settings are global to the process, so a test may change them freely: the next SetUp puts in its
// own.
class HttpSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = test::createCertificates(dir_.path());
        ASSERT_TRUE(made);
        certificates_ = *made;
        server_ = std::make_unique<TestHttpsServer>(certificates_.server);
        ASSERT_TRUE(server_->start());
        useServer(server_->port());
        outcomes_ = std::make_shared<Outcomes>();
    }

    void TearDown() override { server_->stop(); }

    // Replaces the global settings, so requests started from now on go to the given port whatever
    // host they name. Without the test CA the path is left empty and no extra root is trusted.
    void useServer(int port, bool withTestCa = true) {
        NetworkSettings settings;
        settings.caFile = withTestCa ? certificates_.caFile.string() : std::string();
        settings.connectTo = {test::connectToFor(port)};
        NetworkSettings::set(settings);
    }

    // Runs one request on a session and waits for its single outcome.
    Outcome fetch(const UrlRequest& request, std::shared_ptr<HttpSession> session = HttpSession::create()) {
        // Uses a collector of its own, so outcomes_ holds only what a test puts there itself. If
        // nothing arrives in time the expectation fails and an empty Outcome comes back, with
        // neither response nor error.
        auto outcomes = std::make_shared<Outcomes>();
        auto task = session->dataTask(request, outcomes->completion(session));
        task->resume();
        EXPECT_TRUE(outcomes->waitFor(1));
        auto list = outcomes->list();
        return list.empty() ? Outcome{} : list.front();
    }

    static UrlRequest request(const std::string& path, const std::string& method = "GET",
                              const HeaderFields& fields = {}, const std::string& body = {}) {
        UrlRequest request(kBase + path);
        request.setHttpMethod(method);
        // Set one by one in the given order, because the tests compare that order on the wire. An
        // empty body is not set at all, which lets a test tell a bare DELETE from one with data.
        for (const auto& [name, value] : fields) {
            request.setHeaderField(name, value);
        }
        if (!body.empty()) {
            request.setBody(bytesOf(body));
        }
        return request;
    }

    test::TempDir dir_;
    test::TestCertificateSet certificates_;
    std::unique_ptr<TestHttpsServer> server_;
    std::shared_ptr<Outcomes> outcomes_;
};

TEST_F(HttpSessionTest, GetSendsExactlyTheRequestFieldsInOrder) {
    Outcome outcome = fetch(request("/v4/config?app=test%20app&list=a,b&x=%C3%A9", "GET",
                                    {{"X-Zelmora-Key", "k1"},
                                     {"Accept", "application/json"},
                                     {"accept-language", "fr-FR"},
                                     {"X-Empty", ""},
                                     {"User-Agent", "ZelmoraHost/1.0"}}));
    ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription;

    ASSERT_EQ(server_->requestCount(), 1u);
    RecordedRequest seen = server_->requests().front();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/v4/config");
    EXPECT_EQ(seen.query, "app=test%20app&list=a,b&x=%C3%A9");
    EXPECT_EQ(seen.host, "sdk-testapp.zelmora.test");
    // The lists are compared whole and in order, so the test also fails if the transfer layer adds
    // a field of its own, changes the case of "accept-language" or drops the empty X-Empty.
    HeaderFields expected = {
        {"Host", "sdk-testapp.zelmora.test"}, {"X-Zelmora-Key", "k1"}, {"Accept", "application/json"},
        {"accept-language", "fr-FR"},         {"X-Empty", ""},         {"User-Agent", "ZelmoraHost/1.0"}};
    EXPECT_EQ(seen.headerFields, expected);
    EXPECT_TRUE(seen.body.empty());
}

TEST_F(HttpSessionTest, MethodsSendTheirBodies) {
    struct Case {
        std::string method;
        std::string body;
        HeaderFields fields;
        HeaderFields onTheWire;  // after Host
    };
    // A missing Content-Length is added at the end with the size in bytes, 7 for "a=1&b=2"; one
    // the caller set stays where it is and is not doubled. Without a body, POST and PUT announce a
    // length of 0 while DELETE sends no length at all.
    const Case cases[] = {
        {"POST",
         "a=1&b=2",
         {{"Content-Type", "application/x-www-form-urlencoded"}},
         {{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Length", "7"}}},
        {"POST",
         "{\"k\":1}",
         {{"Content-Type", "application/json"}, {"Content-Length", "7"}, {"X-After", "1"}},
         {{"Content-Type", "application/json"}, {"Content-Length", "7"}, {"X-After", "1"}}},
        {"POST", "raw", {}, {{"Content-Length", "3"}}},
        {"POST", "", {}, {{"Content-Length", "0"}}},
        {"PUT",
         "put-body",
         {{"Content-Type", "text/plain"}},
         {{"Content-Type", "text/plain"}, {"Content-Length", "8"}}},
        {"PUT", "", {}, {{"Content-Length", "0"}}},
        {"PATCH", "patch", {{"X-One", "1"}}, {{"X-One", "1"}, {"Content-Length", "5"}}},
        {"DELETE", "gone", {}, {{"Content-Length", "4"}}},
        {"DELETE", "", {{"X-One", "1"}}, {{"X-One", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body);
        // One server takes the requests of every case, so the count is compared with the one
        // before and the newest request is the one looked at.
        std::size_t before = server_->requestCount();
        Outcome outcome = fetch(request("/v4/items/7", c.method, c.fields, c.body));
        ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription;
        ASSERT_EQ(server_->requestCount(), before + 1);
        RecordedRequest seen = server_->requests().back();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.path, "/v4/items/7");
        EXPECT_EQ(seen.body, c.body);
        HeaderFields expected = {{"Host", "sdk-testapp.zelmora.test"}};
        expected.insert(expected.end(), c.onTheWire.begin(), c.onTheWire.end());
        EXPECT_EQ(seen.headerFields, expected);
    }
}

TEST_F(HttpSessionTest, ResponseGivesStatusFieldsInOrderAndBody) {
    server_->setHandler([](const RecordedRequest&) {
        Reply reply = Reply::text(201, "{\"created\":true}", "application/json");
        // The two fields go in front in an order that is not alphabetical, so sorting them on the
        // way back would show. The body {"created":true} has 16 bytes, which is the Content-Length
        // expected below.
        reply.headerFields.insert(reply.headerFields.begin(), {{"X-B", "2"}, {"X-A", "1"}});
        return reply;
    });
    Outcome outcome = fetch(request("/v4/things", "POST", {}, "x"));
    ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription;
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode, 201);
    EXPECT_EQ(outcome.response->url, kBase + "/v4/things");
    HeaderFields expected = {{"X-B", "2"},
                             {"X-A", "1"},
                             {"Content-Type", "application/json"},
                             {"Content-Length", "16"},
                             {"Connection", "keep-alive"}};
    EXPECT_EQ(outcome.response->headerFields, expected);
    EXPECT_EQ(textOf(outcome.body), "{\"created\":true}");
}

TEST_F(HttpSessionTest, ErrorStatusesAndEmptyBodiesAreAnswersNotErrors) {
    struct Case {
        int status;
        std::string body;
    };
    for (const Case& c : {Case{204, ""}, Case{404, "missing"}, Case{500, ""}}) {
        SCOPED_TRACE(c.status);
        // The case is copied into the handler, which the server keeps and calls from outside this
        // loop.
        server_->setHandler([c](const RecordedRequest&) { return Reply::text(c.status, c.body); });
        Outcome outcome = fetch(request("/v4/status"));
        ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription;
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->statusCode, c.status);
        EXPECT_EQ(textOf(outcome.body), c.body);
    }
}

TEST_F(HttpSessionTest, RedirectsAreFollowedAndOnlyTheLastResponseCounts) {
    server_->setHandler([](const RecordedRequest& seen) {
        if (seen.path == "/v4/old") {
            Reply reply = Reply::text(302, "moved");
            reply.headerFields.emplace_back("Location", "/v4/new?from=old");
            return reply;
        }
        return Reply::text(200, "new place");
    });
    Outcome outcome = fetch(request("/v4/old"));
    ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription;
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode, 200);
    EXPECT_EQ(outcome.response->url, kBase + "/v4/new?from=old");
    EXPECT_EQ(textOf(outcome.body), "new place");
    // A Location here would mean that fields of the 302 had been mixed into those of the final
    // answer.
    for (const auto& field : outcome.response->headerFields) {
        EXPECT_NE(field.first, "Location");
    }
    ASSERT_EQ(server_->requestCount(), 2u);
    EXPECT_EQ(server_->requests()[1].query, "from=old");
}

TEST_F(HttpSessionTest, SlowServerTimesOut) {
    server_->setHandler([](const RecordedRequest&) {
        Reply reply = Reply::text(200, "late");
        reply.delaySeconds = 2;
        return reply;
    });
    UrlRequest slow = request("/v4/slow");
    // The limit of 0.5 seconds is well under the server's two. The bound of 1.9 below proves that
    // the task gave up by itself and did not just wait for the late answer.
    slow.setTimeoutInterval(0.5);
    auto started = std::chrono::steady_clock::now();
    Outcome outcome = fetch(slow);
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, (Error{kUrlErrorDomain, kUrlErrorTimedOut, "The request timed out."}));
    EXPECT_FALSE(outcome.response);
    EXPECT_LT(took, 1.9);
}

TEST_F(HttpSessionTest, TransportFailuresMapToTheirCodes) {
    // A closed port.
    useServer(test::unusedLocalPort());
    Outcome refused = fetch(request("/v4/config"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, kUrlErrorDomain);
    EXPECT_EQ(refused.error->code, kUrlErrorCannotConnectToHost);
    EXPECT_NE(refused.error->localizedDescription.find("Could not connect to the server."),
              std::string::npos);

    // A server that hangs up without answering.
    useServer(server_->port());
    server_->setHandler([](const RecordedRequest&) {
        Reply reply;
        reply.dropConnection = true;
        return reply;
    });
    Outcome dropped = fetch(request("/v4/config"));
    ASSERT_TRUE(dropped.error);
    EXPECT_EQ(dropped.error->code, kUrlErrorNetworkConnectionLost) << dropped.error->localizedDescription;

    // Not a URL at all, and a scheme that is not HTTP.
    Outcome bad = fetch(UrlRequest("https://exa mple.test/"));
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->code, kUrlErrorBadURL) << bad.error->localizedDescription;
    Outcome unsupported = fetch(UrlRequest("ftp://files.zelmora.test/a"));
    ASSERT_TRUE(unsupported.error);
    EXPECT_EQ(unsupported.error->code, kUrlErrorUnsupportedURL) << unsupported.error->localizedDescription;
}

TEST_F(HttpSessionTest, UnknownHostIsReported) {
    // The fixture's override would match this host too and lead to the local server. The top-level
    // name .invalid is reserved, so no real host can answer.
    NetworkSettings::set(NetworkSettings{});  // no override: a real lookup of a name that cannot exist
    Outcome outcome = fetch(
        UrlRequest("https://no-such-host.invalid/v4/config", UrlCachePolicy::UseProtocolCachePolicy, 15));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, kUrlErrorCannotFindHost) << outcome.error->localizedDescription;
}

TEST_F(HttpSessionTest, CertificatesAreAlwaysVerified) {
    // A server whose certificate no trusted CA signed.
    TestHttpsServer rogue(certificates_.rogue);
    ASSERT_TRUE(rogue.start());
    useServer(rogue.port());
    Outcome refused = fetch(request("/v4/config"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, kUrlErrorServerCertificateUntrusted)
        << refused.error->localizedDescription;
    // The refusal has to come during the TLS handshake: a request that reached this server would
    // already have given away its path and fields.
    EXPECT_EQ(rogue.requestCount(), 0u);

    // The test CA is trusted only while it is set: a fresh connection without it fails.
    server_->setHandler([](const RecordedRequest&) {
        Reply reply = Reply::text(200, "ok");
        // Closes the connection after the answer. If it were kept alive, the later fetch without
        // the CA could reuse it, and no new handshake would put the missing trust to the test.
        reply.headerFields.emplace_back("Connection", "close");
        return reply;
    });
    useServer(server_->port());
    Outcome trusted = fetch(request("/v4/config"));
    ASSERT_FALSE(trusted.error) << trusted.error->localizedDescription;
    useServer(server_->port(), false);
    Outcome untrusted = fetch(request("/v4/config"));
    ASSERT_TRUE(untrusted.error);
    EXPECT_EQ(untrusted.error->code, kUrlErrorServerCertificateUntrusted);

    // A name the certificate does not cover.
    auto other = test::makeServerCertificate(certificates_.ca, {"elsewhere.test"});
    TestHttpsServer misnamed(other);
    ASSERT_TRUE(misnamed.start());
    useServer(misnamed.port());
    Outcome wrongName = fetch(request("/v4/config"));
    ASSERT_TRUE(wrongName.error);
    EXPECT_EQ(wrongName.error->code, kUrlErrorServerCertificateUntrusted)
        << wrongName.error->localizedDescription;
}

TEST_F(HttpSessionTest, ExtraCaIsTrustedBesideTheSystemStore) {
    // The system bundle libcurl reads, as the first store a chain is checked against.
    CURL* easy = curl_easy_init();
    char* bundle = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CAINFO, &bundle);
    // The pointer belongs to the curl handle, so the path is copied before the cleanup. It may be
    // null when no bundle is configured; the test is then skipped, having no system store to
    // compare with.
    std::string bundlePath = bundle ? bundle : "";
    curl_easy_cleanup(easy);
    if (bundlePath.empty() || !std::filesystem::exists(bundlePath)) {
        GTEST_SKIP() << "no system CA bundle on this machine";
    }
    X509_STORE* system = X509_STORE_new();
    ASSERT_EQ(X509_STORE_load_file(system, bundlePath.c_str()), 1);
    int systemCount = sk_X509_OBJECT_num(X509_STORE_get0_objects(system));
    ASSERT_GT(systemCount, 1);

    const ExtraCertificates* extra = ExtraCertificates::forFile(certificates_.caFile.string());
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->count(), 1u);
    // The same pointer shows that the file is kept by its path and not parsed again for each
    // connection.
    EXPECT_EQ(ExtraCertificates::forFile(certificates_.caFile.string()), extra);  // read once

    // Checks one PEM certificate as a TLS connection would, but with no intermediates, against the
    // system store with the extra CA beside it. The context is new each time because it serves a
    // single verification. Only 1 counts as verified; zero and negative results do not.
    auto verify = [&](const std::string& pem) {
        BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
        X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        X509_STORE_CTX_init(context, system, certificate, nullptr);
        int verified = extra->verifyChain(context);
        X509_STORE_CTX_free(context);
        X509_free(certificate);
        return verified == 1;
    };
    // A root of the system bundle still verifies, the test CA's server too, the rogue one does not.
    STACK_OF(X509_INFO)* infos = nullptr;
    {
        BIO* file = BIO_new_file(bundlePath.c_str(), "r");
        infos = PEM_X509_INFO_read_bio(file, nullptr, nullptr, nullptr);
        BIO_free(file);
    }
    ASSERT_NE(infos, nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    // Takes the first certificate of the bundle as a sample root and writes it back to PEM, so it
    // can go through the same lambda as the other two.
    PEM_write_bio_X509(out, sk_X509_INFO_value(infos, 0)->x509);
    char* data = nullptr;
    long length = BIO_get_mem_data(out, &data);
    // BIO_get_mem_data hands out a pointer into the BIO's own memory, so the text must be copied
    // before the BIO is freed.
    std::string systemRoot(data, std::size_t(length));
    BIO_free(out);
    sk_X509_INFO_pop_free(infos, X509_INFO_free);

    EXPECT_TRUE(verify(systemRoot));
    EXPECT_TRUE(verify(certificates_.server.certificatePem));
    EXPECT_FALSE(verify(certificates_.rogue.certificatePem));
    // The system store was only read, never added to.
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(system)), systemCount);
    X509_STORE_free(system);

    // A file that does not exist: no extra trust, one log line, no crash.
    const ExtraCertificates* missing = ExtraCertificates::forFile((dir_ / "missing.pem").string());
    // A file that cannot be read still gives an object, one with no certificates, so callers need
    // no special case for null.
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->count(), 0u);
}

TEST_F(HttpSessionTest, CancelDeliversCancelledOnce) {
    server_->setHandler([](const RecordedRequest&) {
        Reply reply = Reply::text(200, "late");
        reply.delaySeconds = 5;
        return reply;
    });
    auto session = HttpSession::create();
    auto task = session->dataTask(request("/v4/slow"), outcomes_->completion(session));
    task->resume();
    // Waits until the request is on the server, so the cancel hits a running transfer. The
    // five-second delay leaves it no chance to finish first.
    ASSERT_TRUE(server_->waitForRequests(1, kWait));
    task->cancel();
    task->cancel();
    ASSERT_TRUE(outcomes_->waitFor(1));
    task->resume();  // nothing more after the end

    // Anything the task still delivered would come through the same queue before this.
    ASSERT_TRUE(drain(session->delegateQueue()));

    auto list = outcomes_->list();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_TRUE(list[0].error);
    EXPECT_EQ(*list[0].error, (Error{kUrlErrorDomain, kUrlErrorCancelled, "cancelled"}));
    EXPECT_FALSE(list[0].response);
    EXPECT_TRUE(list[0].onSessionQueue);

    // Cancelled before it ever ran: it still ends, once, with the same error.
    auto never = session->dataTask(request("/v4/never"), outcomes_->completion(session));
    never->cancel();
    ASSERT_TRUE(outcomes_->waitFor(2));
    EXPECT_EQ(outcomes_->list()[1].error->code, kUrlErrorCancelled);
    // Still the one request from the first half: the task cancelled before its start did not reach
    // the server.
    EXPECT_EQ(server_->requestCount(), 1u);
}

TEST_F(HttpSessionTest, SuspendedTaskHoldsItsCompletionUntilResumed) {
    auto session = HttpSession::create();
    auto held = session->dataTask(request("/v4/first"), outcomes_->completion(session));
    held->resume();
    // Suspending right after the start does not call the request back: it still reaches the
    // server, as the next line requires. What the suspended task holds back is its completion.
    held->suspend();
    ASSERT_TRUE(server_->waitForRequests(1, kWait));

    // A second task on the same session, started after the server answered the first, gets through.
    auto other = std::make_shared<Outcomes>();
    auto second = session->dataTask(request("/v4/second"), other->completion(session));
    second->resume();
    ASSERT_TRUE(other->waitFor(1));
    ASSERT_TRUE(drain(session->delegateQueue()));
    EXPECT_TRUE(outcomes_->list().empty());

    // A task never resumed never runs.
    auto idle = session->dataTask(request("/v4/idle"), outcomes_->completion(session));
    // The first and second request; a task that was created but not resumed adds none.
    EXPECT_EQ(server_->requestCount(), 2u);

    held->resume();
    ASSERT_TRUE(outcomes_->waitFor(1));
    auto list = outcomes_->list();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_FALSE(list[0].error);
    // The answer that came in during the suspension is delivered now, whole and without an error;
    // the request count above shows that it had already been sent before this resume.
    EXPECT_EQ(textOf(list[0].body), "ok");
    EXPECT_EQ(list[0].response->url, kBase + "/v4/first");
}

TEST_F(HttpSessionTest, CompletionsRunOnTheSessionQueue) {
    auto session = HttpSession::create();
    auto task = session->dataTask(request("/v4/config"), outcomes_->completion(session));
    EXPECT_EQ(task->originalRequest().url(), kBase + "/v4/config");
    task->resume();
    ASSERT_TRUE(outcomes_->waitFor(1));
    EXPECT_TRUE(outcomes_->list()[0].onSessionQueue);
    // The counterpart to the check above: on the test's own thread isCurrent is false, so the true
    // seen in the completion says something.
    EXPECT_FALSE(session->delegateQueue().isCurrent());

    // The shared session too, and it stays the same object.
    const auto& shared = HttpSession::shared();
    EXPECT_EQ(shared.get(), HttpSession::shared().get());
    auto fromShared = std::make_shared<Outcomes>();
    auto sharedTask = shared->dataTask(request("/v4/config"), fromShared->completion(shared));
    sharedTask->resume();
    ASSERT_TRUE(fromShared->waitFor(1));
    EXPECT_TRUE(fromShared->list()[0].onSessionQueue);
}

// Records what a session tells its delegate.
class UploadWatcher : public HttpSessionDelegate {
  public:
    // sent is the size of this step, total the running sum and expected the full body. The upload
    // test adds up the steps and compares them with the last total.
    struct Report {
        std::int64_t sent, total, expected;
        bool onQueue;
    };
    void didSendBodyData(HttpSession& session, DataTask&, std::int64_t sent, std::int64_t total,
                         std::int64_t expected) override {
        // Reports arrive on the session's queue while the test reads them from its own thread,
        // hence the lock on both sides.
        std::lock_guard lock(mutex);
        reports.push_back({sent, total, expected, session.delegateQueue().isCurrent()});
    }
    std::mutex mutex;
    std::vector<Report> reports;
};

TEST_F(HttpSessionTest, UploadProgressReachesTheDelegate) {
    // This thread's loop, on its real clock: the completion hops to it, as the library's users do.
    RunLoop& loop = RunLoop::main();
    auto watcher = std::make_shared<UploadWatcher>();
    std::weak_ptr<UploadWatcher> watching = watcher;
    auto session = HttpSession::create(watcher);
    // From here the session is the sole owner, and the test reaches the watcher through the weak
    // pointer. If the session did not hold it, no report would be recorded.
    watcher.reset();  // the session keeps it

    // One mebibyte, filled with the alphabet over and over, so that a lost or misplaced piece
    // shows in the comparison with what the server received.
    std::string body(1024 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = char('a' + i % 26);
    }
    std::size_t reportsAtCompletion = 0;
    bool done = false;
    auto task =
        session->dataTask(request("/v4/upload", "POST", {{"Content-Type", "application/octet-stream"}}, body),
                          [&](Bytes, std::optional<HttpResponse> response, std::optional<Error> error) {
                              EXPECT_FALSE(error);
                              EXPECT_TRUE(response);
                              if (auto w = watching.lock()) {
                                  std::lock_guard lock(w->mutex);
                                  // Notes how many reports there were at the moment of completion.
                                  // If the number is higher later on, progress was reported after
                                  // the end.
                                  reportsAtCompletion = w->reports.size();
                              }
                              // The flag is set on the test's own loop, the thread that also reads
                              // it in runUntil, so it needs no lock. It also keeps the test in
                              // this function until the completion has used the local variables.
                              loop.post([&] { done = true; });
                          });
    task->resume();
    ASSERT_TRUE(loop.runUntil([&] { return done; }, kWait));
    ASSERT_EQ(server_->requests().back().body, body);

    auto w = watching.lock();
    ASSERT_TRUE(w);
    std::lock_guard lock(w->mutex);
    ASSERT_FALSE(w->reports.empty());
    EXPECT_EQ(reportsAtCompletion, w->reports.size());  // all of them before the completion
    std::int64_t sum = 0;
    std::int64_t last = 0;
    for (const auto& report : w->reports) {
        EXPECT_GT(report.sent, 0);
        // The running total must grow with each report. Together with the sum of the steps and the
        // last total, both equal to the body size, this rules out gaps and double counting.
        EXPECT_GT(report.total, last);
        EXPECT_EQ(report.expected, std::int64_t(body.size()));
        EXPECT_TRUE(report.onQueue);
        sum += report.sent;
        last = report.total;
    }
    EXPECT_EQ(sum, std::int64_t(body.size()));
    EXPECT_EQ(last, std::int64_t(body.size()));
}

TEST_F(HttpSessionTest, InvalidatedSessionLetsItsDelegateGoAfterRunningTasks) {
    auto watcher = std::make_shared<UploadWatcher>();
    std::weak_ptr<UploadWatcher> watching = watcher;
    auto session = HttpSession::create(watcher);
    watcher.reset();

    server_->setHandler([](const RecordedRequest&) {
        Reply reply = Reply::text(200, "slow");
        // The delay keeps the task running long enough for the check right after the invalidation
        // to find the delegate still held.
        reply.delaySeconds = 0.2;
        return reply;
    });
    auto task =
        session->dataTask(request("/v4/upload", "POST", {}, "payload"), outcomes_->completion(session));
    task->resume();
    session->finishTasksAndInvalidate();
    EXPECT_FALSE(watching.expired());  // a task still runs
    ASSERT_TRUE(outcomes_->waitFor(1));
    EXPECT_FALSE(outcomes_->list()[0].error);
    // The outcome is recorded from inside the completion, while the session may still have work to
    // do behind it. The drain waits for the queue to get past that point before the delegate is
    // checked.
    ASSERT_TRUE(drain(session->delegateQueue()));
    // The test still holds the session here, so it is the invalidation that let the delegate go
    // and not the session's own end.
    EXPECT_TRUE(watching.expired());
}

TEST_F(HttpSessionTest, ManyParallelTransfersAllComplete) {
    // The answer repeats the query, which lets each completion be matched to its request although
    // they may come in any order.
    server_->setHandler([](const RecordedRequest& seen) { return Reply::text(200, "answer " + seen.query); });
    auto session = HttpSession::create();
    constexpr int kCount = 50;
    std::vector<std::shared_ptr<DataTask>> tasks;
    for (int i = 0; i < kCount; ++i) {
        tasks.push_back(
            session->dataTask(request("/v4/item?n=" + std::to_string(i)), outcomes_->completion(session)));
    }
    for (auto& task : tasks) {
        task->resume();
    }
    tasks.clear();  // running tasks are kept by the transfer layer
    ASSERT_TRUE(outcomes_->waitFor(kCount));
    std::vector<bool> seen(kCount, false);
    for (const auto& outcome : outcomes_->list()) {
        ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription;
        std::string body = textOf(outcome.body);
        // rfind with position 0 tests for the prefix alone. "answer n=" is nine characters long,
        // so for "answer n=42" the text from index 9 gives 42.
        ASSERT_EQ(body.rfind("answer n=", 0), 0u) << body;
        int n = std::stoi(body.substr(9));
        ASSERT_GE(n, 0);
        ASSERT_LT(n, kCount);
        // Fifty outcomes within 0 to 49 and no number twice: each request was answered once, and
        // no body went to the wrong task.
        EXPECT_FALSE(seen[n]);
        seen[n] = true;
    }
    EXPECT_EQ(server_->requestCount(), std::size_t(kCount));
}

TEST_F(HttpSessionTest, ProcessExitsCleanlyWithTransfersInFlight) {
    server_->setHandler([](const RecordedRequest&) {
        Reply reply = Reply::text(200, "late");
        reply.delaySeconds = 10;
        return reply;
    });
    // In this style the child starts the program afresh and runs the test up to the statement
    // below, instead of forking a process that already has server and transfer threads. The child
    // thus has a server of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves through std::exit once its five requests have arrived, so static objects
    // are torn down while the answers are ten seconds away. A completion would turn the status
    // into 3, and a crash would miss the expected 0 as well.
    EXPECT_EXIT(
        {
            auto session = HttpSession::create();
            for (int i = 0; i < 5; ++i) {
                session
                    ->dataTask(request("/v4/slow"),
                               [](Bytes, std::optional<HttpResponse>, std::optional<Error>) {
                                   std::_Exit(3);  // no completion may run at exit
                               })
                    ->resume();
            }
            server_->waitForRequests(5, kWait);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(NetworkSettingsTest, ReadsTheEnvironment) {
    setenv("ZELMORA_SERVICE_DOMAIN", "example.test", 1);
    setenv("ZELMORA_CA_FILE", "/tmp/ca.pem", 1);
    // Two entries and two things to tidy up: the space after the first comma must go, and the
    // closing comma must not yield an empty third entry.
    setenv("ZELMORA_CONNECT_TO", "a.test:443:127.0.0.1:8443, ::127.0.0.1:9443,", 1);
    NetworkSettings settings = NetworkSettings::fromEnvironment();
    EXPECT_EQ(settings.serviceDomain, "example.test");
    EXPECT_EQ(settings.caFile, "/tmp/ca.pem");
    EXPECT_EQ(settings.connectTo,
              (std::vector<std::string>{"a.test:443:127.0.0.1:8443", "::127.0.0.1:9443"}));
    // current() reads the environment on first use: seen in a fresh process, whatever this one did before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child inherits the variables set above, so they must not be unset before this line. Its
    // status carries the result back: 0 if both settings were seen, otherwise 1.
    EXPECT_EXIT(std::exit(NetworkSettings::current().connectTo.size() == 2 &&
                                  NetworkSettings::current().serviceDomain == "example.test"
                              ? 0
                              : 1),
                ::testing::ExitedWithCode(0), "");

    // Clears the variables for the check of the defaults and for the tests that run later in this
    // process.
    unsetenv("ZELMORA_SERVICE_DOMAIN");
    unsetenv("ZELMORA_CA_FILE");
    unsetenv("ZELMORA_CONNECT_TO");
    NetworkSettings defaults = NetworkSettings::fromEnvironment();
    EXPECT_EQ(defaults.serviceDomain, "zelmora.test");
    EXPECT_TRUE(defaults.caFile.empty());
    EXPECT_TRUE(defaults.connectTo.empty());
}

TEST(NetworkSettingsTest, SetReplacesTheSettingsAndOldReferencesStayValid) {
    NetworkSettings first;
    first.serviceDomain = "first.test";
    NetworkSettings::set(first);
    // A reference and not a copy: reading it after the second set shows that the replaced settings
    // still exist with their old values, so code that holds such a reference is not left with a
    // dangling one.
    const NetworkSettings& before = NetworkSettings::current();
    NetworkSettings second;
    second.serviceDomain = "second.test";
    NetworkSettings::set(second);
    EXPECT_EQ(NetworkSettings::current().serviceDomain, "second.test");
    EXPECT_EQ(before.serviceDomain, "first.test");
}

TEST(NetworkSettingsTest, ResolveAppliesTheFirstMatchingOverride) {
    NetworkSettings settings;
    // Entries read HOST:PORT:ADDR:PORT and are tried in order. For api.zelmora.test and port 80
    // the first fails on the port and the second fits despite its capitals, ahead of ":80::8080",
    // which would fit too. For other.test and port 443 the search runs past "bad-entry" to the
    // last entry, so a malformed one is skipped and does not end it.
    settings.connectTo = {"api.zelmora.test:443:10.0.0.1:8443",
                          "API.zelmora.test::10.0.0.2:",
                          ":80::8080",
                          "[::1]:443:[fe80::2]:444",
                          "bad-entry",
                          "::127.0.0.1:9443"};
    struct Case {
        std::string host;
        int port;
        std::string address;
        int target;
    };
    const Case cases[] = {
        {"api.zelmora.test", 443, "10.0.0.1", 8443},  // first match wins
        {"api.zelmora.test", 80, "10.0.0.2", 80},     // any port, empty target port keeps it
        {"other.test", 80, "other.test", 8080},       // any host, empty address keeps the host
        {"::1", 443, "fe80::2", 444},                 // bracketed IPv6 on both sides
        {"[::1]", 443, "fe80::2", 444},
        {"other.test", 443, "127.0.0.1", 9443},  // the catch-all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
        EXPECT_EQ(settings.resolve(c.host, c.port), std::make_pair(c.address, c.target));
    }
    EXPECT_EQ(NetworkSettings{}.resolve("a.test", 443), std::make_pair(std::string("a.test"), 443));
}

TEST(SerialQueueTest, RunsBlocksInOrderOnItsOwnThread) {
    std::vector<int> order;
    std::atomic<int> onQueue{0};
    {
        SerialQueue queue;
        EXPECT_FALSE(queue.isCurrent());
        for (int i = 0; i < 100; ++i) {
            // The index is copied because the block runs after the loop has moved on. The vector
            // needs no lock: blocks run one after another on a single thread, and the test reads
            // it only after the queue is destroyed.
            queue.async([&, i] {
                order.push_back(i);
                if (queue.isCurrent()) {
                    ++onQueue;
                }
            });
        }
    }  // the destructor runs what is queued first
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_EQ(onQueue.load(), 100);
}

TEST(SerialQueueTest, CanBeDestroyedFromItsOwnThread) {
    auto queue = std::make_unique<SerialQueue>();
    // The second block is queued through this pointer, so the test's thread does not touch the
    // unique_ptr that the first block resets.
    auto* raw = queue.get();
    std::mutex mutex;
    std::condition_variable changed;
    bool bothQueued = false;
    bool ranAfter = false;
    raw->async([&] {
        {
            std::unique_lock lock(mutex);
            // Holds the queue's thread until the second block has been queued too; without this
            // the queue could be destroyed before that call. The lock ends with its scope, since
            // the second block takes the same mutex.
            changed.wait(lock, [&] { return bothQueued; });
        }
        queue.reset();  // from inside one of its own blocks
    });
    raw->async([&] {
        std::lock_guard lock(mutex);
        ranAfter = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    bothQueued = true;
    changed.notify_all();
    // Waiting releases the mutex, which lets the first block see bothQueued and destroy the queue.
    // The second block must then still run, although the queue object was destroyed from its own
    // thread; five seconds bound the wait if it does not.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return ranAfter; }));
}

}  // namespace
}  // namespace zelmora::platform
