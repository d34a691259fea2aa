// The crash report, raised in a child process against the local HTTPS server: the report the server receives
// (name, reason, network word, call stack, journal, statistics, user info), the fields a bare exception
// leaves out, the host's earlier handler no longer called, and the child ending as an uncaught exception
// ends.
#include "zelmora/telemetry/ZMExceptionHandler.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/IndependentReaders.h"
#include "support/ServiceFixture.h"
#include "zelmora/core/Zelmora.h"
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

// The child's side: it waits for the parent's host and server ("port\nCA file\nbundle\nhome\n" on the pipe),
// becomes that host, then raises the case's exception. It never returns.
[[noreturn]] void crashingChild(int setupFd, const CrashCase& c) {
    std::string setup;
    char buffer[1024];
    for (ssize_t n; (n = ::read(setupFd, buffer, sizeof buffer)) > 0;)
        setup.append(buffer, static_cast<std::size_t>(n));
    std::vector<std::string> lines;
    for (std::size_t from = 0, at; (at = setup.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(setup.substr(from, at - from));
    if (lines.size() != 4)
        ::_exit(3);  // the parent could not set up its side

    std::freopen("/dev/null", "w", stderr);  // the process's end speaks there
    const std::filesystem::path home = lines[3];
    platform::Bundle::setMainRoot(lines[2]);
    platform::HomeFolder::setRoot(home);
    platform::NetworkSettings settings;
    settings.serviceDomain = "zelmora.test";
    settings.caFile = lines[1];
    settings.connectTo = {test::connectToFor(std::stoi(lines[0]))};
    platform::NetworkSettings::set(settings);
    platform::Reachability::setSimulatedStatus(c.network ? platform::Reachability::Status::ReachableViaWiFi
                                                         : platform::Reachability::Status::NotReachable);

    test::facadeWithoutConfigurationFetch();
    platform::UserDefaults::standard().remove(ZMStatsManager::kSessionStartKey);
    if (c.session) {
        ZMStatsManager::newSession();
        ZMStatsManager::registerActionInZelmora("before the crash");
    }
    if (c.journal)
        writeJournal(platform::HomeFolder::library());
    hostHandlerMarker = (home / "host-handler-called").string();
    platform::setUncaughtExceptionHandler(&hostHandler);
    ZMExceptionHandler::doYourJob();
    platform::raiseUncaughtException("ZMTestCrash", c.reason, c.userInfo);
}

class ZMExceptionHandlerTest : public ::testing::TestWithParam<CrashCase> {
  protected:
    // The child is forked while this process has no thread besides its own (a fork taken while another
    // thread holds an allocator lock would leave the child stuck), so before the server starts; the server's
    // address goes to it through a pipe.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::fflush(nullptr);
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[1]);
            crashingChild(fds[0], GetParam());
        }
        ::close(fds[0]);
        fixture = std::make_unique<test::ServiceFixture>();
        fixture->server().setHandler([](const RecordedRequest&) { return Reply::text(200, "ignored"); });
        const std::string setup =
            std::to_string(fixture->server().port()) + "\n" + fixture->certificates().caFile.string() + "\n" +
            fixture->host().bundle().string() + "\n" + fixture->host().home().string() + "\n";
        const bool sent = ::write(fds[1], setup.data(), setup.size()) == static_cast<ssize_t>(setup.size());
        ::close(fds[1]);
        ASSERT_TRUE(sent);
    }

    void TearDown() override {
        if (child > 0 && !reaped) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }

    int waitForChild() {
        int status = 0;
        ::waitpid(child, &status, 0);
        reaped = true;
        return status;
    }

    pid_t child = -1;
    bool reaped = false;
    std::unique_ptr<test::ServiceFixture> fixture;
};

TEST_P(ZMExceptionHandlerTest, ReportReachesTheServerAndTheProcessEnds) {
    const CrashCase& c = GetParam();
    const int status = waitForChild();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    EXPECT_FALSE(std::filesystem::exists(fixture->host().home() / "host-handler-called"))
        << "the host's handler was replaced";

    const auto requests = fixture->server().requests();
    ASSERT_EQ(requests.size(), 1U);
    const RecordedRequest& request = requests[0];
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

TEST(ZMExceptionHandlerInstallTest, DoYourJobInstallsTheHandlerAndLogsAtTheLightLevel) {
    test::HostFixture host;
    Zelmora::setZMControllerLogType(1);
    ZMExceptionHandler::doYourJob();
    ZMExceptionHandler::doYourJob();
    EXPECT_EQ(platform::getUncaughtExceptionHandler(), &uncaughtExceptionHandler);
    EXPECT_TRUE(host.logged("ZMExceptionHandler::doYourJob Launch CrashReport module"));
}

}  // namespace
}  // namespace zelmora
