// The crash report, raised in a child process against the local HTTPS server: the report the server receives
// (name, reason, network word, call stack, journal, statistics, user info), the fields a bare exception
// leaves out, the host's earlier handler no longer called, and the child ending as an uncaught exception
// ends.
#include "zelmora/telemetry/ZMExceptionHandler.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ForkedHost.h"
#include "support/IndependentReaders.h"
#include "support/ServiceFixture.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/platform/BackgroundSession.h"
#include "zelmora/platform/Bundle.h"
#include "zelmora/platform/HomeFolder.h"
#include "zelmora/platform/HttpSession.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/Log.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/platform/Reachability.h"
#include "zelmora/platform/RequestArchive.h"
#include "zelmora/platform/UserDefaults.h"
#include "zelmora/telemetry/ZMStatsManager.h"

namespace zelmora {
namespace {

using test::RecordedRequest;
using test::Reply;

constexpr const char* kCrashPath = "/v4/sdk/crash/";

std::string hostHandlerMarker;

void hostHandler(const platform::UncaughtException&) {
    test::writeFile(hostHandlerMarker, "called");
}

struct CrashCase {
    const char* label;
    std::optional<std::string> reason;
    std::optional<Dictionary> userInfo;
    bool journal;
    bool session;
    bool network;
    bool userInfoSent;
};

void PrintTo(const CrashCase& c, std::ostream* out) {
    *out << c.label;
}

void writeJournal(const std::filesystem::path& library) {
    platform::UrlRequest request("https://sdk-testapp.zelmora.test/v4/sdk/dialog/");
    const Value journal(Array{Value(Dictionary{{"request", Value(platform::archiveRequest(request))},
                                               {"result", "[]"},
                                               {"responseCode", "500"},
                                               {"timestamp_end", "1700000000.000000"}})});
    const auto path = library / "ZMWSFinished" / "ZMWSFinished.plist";
    std::filesystem::create_directories(path.parent_path());
    platform::writePropertyListFile(path, journal);
}

std::vector<std::filesystem::path> storedReports(const std::filesystem::path& library) {
    return test::storedFilesIn(library / "ZMCrashReports");
}

// A run of the application after a crash: it switches crash reports on, as the configuration does, and ends
// once the uploads that started have ended.
int nextRun() {
    ZMExceptionHandler::doYourJob();
    return platform::BackgroundSession::waitForTransfers(0, 60) ? 0 : 1;
}

// The crashing run of a case: the host's own handler installed first, then the library's, then the exception.
int crashingRun(const CrashCase& c) {
    platform::Reachability::setSimulatedStatus(c.network ? platform::Reachability::Status::ReachableViaWiFi
                                                         : platform::Reachability::Status::NotReachable);
    platform::UserDefaults::standard().remove(ZMStatsManager::kSessionStartKey);
    if (c.session) {
        ZMStatsManager::newSession();
        ZMStatsManager::registerActionInZelmora("before the crash");
    }
    if (c.journal)
        writeJournal(platform::HomeFolder::library());
    hostHandlerMarker = (platform::HomeFolder::root() / "host-handler-called").string();
    platform::setUncaughtExceptionHandler(&hostHandler);
    ZMExceptionHandler::doYourJob();
    platform::raiseUncaughtException("ZMTestCrash", c.reason, c.userInfo);
}

std::vector<RecordedRequest> crashReports(const test::TestHttpsServer& server, std::size_t from = 0) {
    std::vector<RecordedRequest> found;
    const auto requests = server.requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
        if (requests[i].target == kCrashPath)
            found.push_back(requests[i]);
    }
    return found;
}

class ZMExceptionHandlerTest : public ::testing::TestWithParam<CrashCase> {
  protected:
    // Both runs are forked before the server starts (ForkedHost).
    void SetUp() override {
        crashed = std::make_unique<test::ForkedHost>([c = GetParam()] { return crashingRun(c); });
        next = std::make_unique<test::ForkedHost>(&nextRun);
        fixture = std::make_unique<test::ServiceFixture>();
        fixture->server().setHandler([](const RecordedRequest&) { return Reply::text(200, "ignored"); });
    }

    std::unique_ptr<test::ForkedHost> crashed;
    std::unique_ptr<test::ForkedHost> next;
    std::unique_ptr<test::ServiceFixture> fixture;
};

// The report goes out before the process ends, or, when it did not make it in time, at the next start: either
// way the server sees the same report.
TEST_P(ZMExceptionHandlerTest, ReportReachesTheServerAndTheProcessEnds) {
    const CrashCase& c = GetParam();
    ASSERT_TRUE(crashed->start(*fixture));
    const int status = crashed->wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    EXPECT_FALSE(std::filesystem::exists(fixture->host().home() / "host-handler-called"))
        << "the host's handler was replaced";
    ASSERT_TRUE(next->start(*fixture));
    const int nextStatus = next->wait();
    ASSERT_TRUE(WIFEXITED(nextStatus) && WEXITSTATUS(nextStatus) == 0) << "status " << nextStatus;
    EXPECT_TRUE(storedReports(fixture->host().library()).empty());

    const auto reports = crashReports(fixture->server());
    ASSERT_GE(reports.size(), 1U);
    ASSERT_LE(reports.size(), 2U);
    ASSERT_EQ(reports.size(), fixture->server().requestCount());
    for (const RecordedRequest& request : reports)
        EXPECT_EQ(request.body, reports[0].body);
    const RecordedRequest& request = reports[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, kCrashPath);
    EXPECT_EQ(request.host, "sdk-testapp.zelmora.test");

    const Value fields = test::formFields(request.body);
    EXPECT_EQ(fields["name"], Value("ZMTestCrash"));
    EXPECT_EQ(fields.contains("reason"), c.reason.has_value());
    EXPECT_EQ(fields.contains("description"), c.reason.has_value());
    if (c.reason) {
        EXPECT_EQ(fields["reason"], Value(*c.reason));
        EXPECT_EQ(fields["description"], Value(*c.reason));
    }
    EXPECT_EQ(fields["networktype"], Value(c.network ? "wifi" : "inconnu"));

    const std::string content = fields["content"].textValue();
    ASSERT_GE(content.size(), 4U);
    EXPECT_EQ(content.substr(0, 2), "(\n");
    EXPECT_EQ(content.back(), ')');
    EXPECT_NE(content.find("\n    \""), std::string::npos) << content;

    ASSERT_EQ(fields.contains("last_requests"), c.journal);
    if (c.journal) {
        const Value journal = platform::decodeJson(fields["last_requests"].textValue()).value_or(Value());
        ASSERT_EQ(journal.count(), 1U);
        EXPECT_EQ(journal[0]["status_code"], Value("500"));
    }

    ASSERT_EQ(fields.contains("stats_offline"), c.session);
    const auto defaultsFile = fixture->host().home() / "Library" / "Preferences" / "com.zelmora.tests.plist";
    if (c.session) {
        const Value data = platform::decodeJson(fields["stats_offline"].textValue()).value_or(Value());
        EXPECT_EQ(data[0]["open"].count(), 1U);
        EXPECT_EQ(data[1]["event"][0][1], Value("before the crash"));
        // The pair the report appended stays stored for the next upload: read back by an independent reader.
        const std::string out = test::runCommand(
            "python3 -c 'import plistlib,sys; d=plistlib.load(open(sys.argv[1],"
            "\"rb\")); print(len(d[\"statsDateSaved\"]))' '" +
            defaultsFile.string() + "'");
        EXPECT_EQ(out, "1\n");
    }

    ASSERT_EQ(fields.contains("userInfos"), c.userInfoSent);
    if (fields.contains("userInfos")) {
        const std::string text = fields["userInfos"].textValue();
        EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";
        EXPECT_EQ(platform::decodeJson(text), std::optional<Value>(Value(*c.userInfo)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZMExceptionHandlerTest,
    ::testing::Values(
        CrashCase{"full", "the reason", Dictionary{{"screen", "home"}, {"attempt", 2}}, true, true, true,
                  true},
        // A user info JSON cannot carry, no reason, no journal, no session, no network: only those fields go.
        CrashCase{"bare", std::nullopt, Dictionary{{"when", Date{1700000000}}}, false, false, false, false}),
    [](const ::testing::TestParamInfo<CrashCase>& testCase) { return std::string(testCase.param.label); });

// A crash whatever the network does: the process ends long before the upload's 60 s, the report waits on
// disk, the next start delivers it exactly once and removes it, and the start after that sends nothing.
enum class CrashNetwork { ServerStalls, Unreachable, WorkerThread };

struct CrashRunsCase {
    const char* label;
    CrashNetwork network;
};

void PrintTo(const CrashRunsCase& c, std::ostream* out) {
    *out << c.label;
}

class ZMExceptionHandlerRunsTest : public ::testing::TestWithParam<CrashRunsCase> {};

[[noreturn]] void raiseOnAWorkerWhileTheMainLoopRuns() {
    ZMExceptionHandler::doYourJob();
    std::thread([] { platform::raiseUncaughtException("ZMTestCrash", std::string("on a worker")); }).detach();
    test::runMainLoopUntil([] { return false; }, 600);
    ::_exit(4);  // the crash did not end the process
}

TEST_P(ZMExceptionHandlerRunsTest, TheProcessEndsAtOnceAndTheNextStartDeliversTheReportOnce) {
    const CrashNetwork network = GetParam().network;
    test::ForkedHost crashed([network]() -> int {
        if (network == CrashNetwork::WorkerThread)
            raiseOnAWorkerWhileTheMainLoopRuns();
        ZMExceptionHandler::doYourJob();
        platform::raiseUncaughtException("ZMTestCrash", std::string("whatever the network does"));
    });
    test::ForkedHost next(&nextRun);
    test::ForkedHost later(&nextRun);
    test::ServiceFixture fixture;
    fixture.server().setHandler([](const RecordedRequest&) { return Reply::text(200, "ignored"); });
    // The crashing run's own server, which holds every request, so that what reaches the other one comes from
    // the later runs.
    test::TestHttpsServer stalled(fixture.certificates().server);
    ASSERT_TRUE(stalled.start());
    stalled.setHandler([](const RecordedRequest&) {
        Reply held = Reply::text(200, "ignored");
        held.delaySeconds = 3600;  // the server stops waiting when it stops
        return held;
    });
    const int crashPort = network == CrashNetwork::ServerStalls  ? stalled.port()
                          : network == CrashNetwork::Unreachable ? test::unusedLocalPort()
                                                                 : fixture.server().port();

    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(crashed.start(fixture, crashPort));
    const int status = crashed.wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    // The handler gives the upload at most 2 s; the bound leaves room for a loaded machine, far below 60 s.
    EXPECT_LT(seconds, 30.0);

    const auto library = fixture.host().library();
    if (network != CrashNetwork::WorkerThread) {
        // The service took nothing: the report waits, whole, for the next start.
        ASSERT_EQ(storedReports(library).size(), 1U);
        const Value stored =
            platform::decodeJson(test::plistAsSortedJson(storedReports(library)[0])).value_or(Value());
        EXPECT_EQ(stored["name"], Value("ZMTestCrash"));
        EXPECT_EQ(stored["reason"], Value("whatever the network does"));
    }

    const std::size_t beforeNext = fixture.server().requestCount();
    ASSERT_TRUE(next.start(fixture));
    EXPECT_EQ(next.wait(), 0);
    if (network == CrashNetwork::WorkerThread) {
        // Before the end or, when it did not make it in time, at the next start.
        EXPECT_GE(crashReports(fixture.server()).size(), 1U);
        EXPECT_LE(crashReports(fixture.server()).size(), 2U);
    } else {
        EXPECT_EQ(crashReports(fixture.server(), beforeNext).size(), 1U);
        EXPECT_EQ(fixture.server().requestCount(), beforeNext + 1);
    }
    for (const RecordedRequest& request : crashReports(fixture.server()))
        EXPECT_EQ(test::formFields(request.body)["name"], Value("ZMTestCrash"));
    EXPECT_TRUE(storedReports(library).empty());

    const std::size_t beforeLater = fixture.server().requestCount();
    ASSERT_TRUE(later.start(fixture));
    EXPECT_EQ(later.wait(), 0);
    EXPECT_EQ(fixture.server().requestCount(), beforeLater);
}

INSTANTIATE_TEST_SUITE_P(Networks, ZMExceptionHandlerRunsTest,
                         ::testing::Values(CrashRunsCase{"ServerStalls", CrashNetwork::ServerStalls},
                                           CrashRunsCase{"Unreachable", CrashNetwork::Unreachable},
                                           CrashRunsCase{"WorkerThread", CrashNetwork::WorkerThread}),
                         [](const ::testing::TestParamInfo<CrashRunsCase>& row) {
                             return std::string(row.param.label);
                         });

TEST(ZMExceptionHandlerInstallTest, DoYourJobInstallsTheHandlerAndLogsAtTheLightLevel) {
    test::HostFixture host;
    Zelmora::setZMControllerLogType(1);
    ZMExceptionHandler::doYourJob();
    ZMExceptionHandler::doYourJob();
    EXPECT_EQ(platform::getUncaughtExceptionHandler(), &uncaughtExceptionHandler);
    EXPECT_TRUE(host.logged("ZMExceptionHandler::doYourJob Launch CrashReport module"));
}

// The handler called in this process: the report's request, as it goes out, carries its 60 s time-out.
TEST(ZMExceptionHandlerRequestTest, TheReportRequestCarriesItsOwnTimeOut) {
    test::ServiceFixture fixture;
    test::facadeWithoutConfigurationFetch();
    auto sent = std::make_shared<test::SentRequestsDelegate>();
    platform::BackgroundSession::create(
        platform::BackgroundSessionConfiguration::withIdentifier("com.zelmora.testapp.crashReport"), sent);
    const std::uint64_t mark = platform::BackgroundSession::lastTaskIdentifier();
    uncaughtExceptionHandler(platform::UncaughtException{"Boom", "on purpose", {}, std::nullopt, {}});
    ASSERT_TRUE(platform::BackgroundSession::waitForTransfers(mark, 10));
    ASSERT_EQ(sent->sent().size(), 1u);
    EXPECT_EQ(sent->sent()[0].url(), "https://sdk-testapp.zelmora.test/v4/sdk/crash/");
    EXPECT_EQ(sent->sent()[0].timeoutInterval(), 60);
}

}  // namespace
}  // namespace zelmora
