// The whole library in the sample host against the service emulator, both run as child processes: a cold
// start with the default scenario, an offline second start that applies the cached configuration, and the
// service's error alert.
#if defined(ZELMORA_HOST_EXE) && defined(ZELMORA_SERVICE_EXE)

#include <gtest/gtest.h>

#include "support/EmulatorProcess.h"
#include "support/HostProcess.h"
#include "support/TempDir.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/PropertyList.h"

namespace zelmora {
namespace {

using test::EmulatorProcess;
using test::HostRun;
using test::shellQuoted;

// Drives the built host and the service emulator as two child processes and judges them from
// outside: exit status, JSON events, the log, the files under the home and the request log. A test
// calls startService first, because runHost takes the domain, CA file and address from service_.
// Script, home and request log share one temporary directory that lives as long as the test, so a
// second runHost in the same test finds what the first left on disk.
class EndToEndTest : public ::testing::Test {
  protected:
    void startService(const std::string& scenario = {}) {
        EmulatorProcess::Options options;
        // A leading slash marks a scenario the test wrote itself; a bare name is looked up among
        // the service's own, so "error.json" becomes <test source
        // dir>/../apps/service/scenarios/error.json. An empty name leaves the option unset, and
        // must be ruled out before front() is called.
        if (!scenario.empty())
            options.scenario = scenario.front() == '/' ? scenario
                                                       : std::string(ZELMORA_TEST_SOURCE_DIR) +
                                                             "/../apps/service/scenarios/" + scenario;
        options.requestsLog = dir_ / "requests.jsonl";
        service_ = std::make_unique<EmulatorProcess>(options);
        ASSERT_TRUE(service_->started()) << service_->error();
    }

    // Writes the script anew on each call but keeps the same home, which makes a second call a
    // restart and not a fresh install. Paths are quoted because the arguments are joined into one
    // command string.
    HostRun runHost(const std::string& script, const std::string& network = "wifi") {
        test::writeFile(dir_ / "script.txt", script);
        const std::string arguments = "--json --log-level 1 --network " + network + " --home " +
                                      shellQuoted((dir_ / "home").string()) + " --domain " +
                                      service_->domain() + " --ca-file " + shellQuoted(service_->caFile()) +
                                      " --connect-to " + service_->connectTo() + " --script " +
                                      shellQuoted((dir_ / "script.txt").string());
        return test::runHost(ZELMORA_HOST_EXE, dir_.path(), arguments, {}, 60);
    }

    // The requests the emulator received, as (method, path) pairs.
    std::vector<std::pair<std::string, std::string>> requests() {
        std::vector<std::pair<std::string, std::string>> found;
        const std::string log = test::readFile(dir_ / "requests.jsonl");
        std::size_t start = 0;
        // Cuts the log into lines. A last line without a newline ends at log.size(), and start
        // then lands one past the end, which stops the loop. A line that does not decode as JSON
        // is passed over and so not counted.
        while (start < log.size()) {
            std::size_t end = log.find('\n', start);
            if (end == std::string::npos)
                end = log.size();
            if (auto line = platform::decodeJson(log.substr(start, end - start))) {
                found.emplace_back((*line)["method"].textValue(), (*line)["path"].textValue());
            }
            start = end + 1;
        }
        return found;
    }

    // Reads the log again on each call, so the result covers the requests of every host run so far
    // in the test. The path must match in full, with its closing slash; a match adds 1, a mismatch
    // 0.
    std::size_t count(const std::string& method, const std::string& path) {
        std::size_t n = 0;
        for (const auto& [m, p] : requests())
            n += m == method && p == path;
        return n;
    }

    test::TempDir dir_;
    // Declared after dir_ and therefore destroyed before it: the emulator object is gone by the
    // time the directory with its request log is removed.
    std::unique_ptr<EmulatorProcess> service_;
};

TEST_F(EndToEndTest, ColdStartFetchesAndAppliesTheConfiguration) {
    startService();
    const HostRun run = runHost("wait 2\nquit\n");
    EXPECT_EQ(run.status, 0) << run.standardError;
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back()["event"], Value("exit"));
    // Exact counts, so a repeated request fails the test just as a missing one does.
    EXPECT_EQ(count("GET", "/v4/sdk/configuration/"), 1u);
    EXPECT_EQ(count("POST", "/v4/sdk/devices/"), 1u);
    EXPECT_EQ(count("PATCH", "/v4/sdk/devices/"), 1u);  // the Bluetooth report
    EXPECT_EQ(count("GET", "/v4/sdk/ad/"), 1u);
    auto saved = platform::readPropertyListFile(dir_ / "home" / "Library" / "sdk_configuration.plist");
    ASSERT_TRUE(saved);
    EXPECT_TRUE((*saved)["conf"]["COMPONENTS"].isDictionary());
    EXPECT_NE(run.standardError.find("Zelmora::init Init SDK Zelmora"), std::string::npos);
}

TEST_F(EndToEndTest, PresenceConnectsToTheServicesPresenceServer) {
    startService();
    // "until banner 10" holds the script back until the banner event has come, and the half second
    // after it lets the connection settle before "online" asks for its state.
    const HostRun run = runHost("until banner 10\nwait 0.5\nonline\nquit\n");
    EXPECT_EQ(run.status, 0) << run.standardError;
    const auto banners = run.ofKind("banner");
    ASSERT_FALSE(banners.empty()) << run.standardError;
    const auto online = run.ofKind("online");
    ASSERT_EQ(online.size(), 1u);
    EXPECT_EQ(online[0]["value"], Value(true)) << run.standardError;
}

TEST_F(EndToEndTest, TheServicesAdIsShownAndClosed) {
    startService();
    // The script goes on for six seconds after the close, so an ad that came back in that time
    // would show up as a second overlay event and break the count of one.
    const HostRun run = runHost("until overlay 10\nwait 1\ntap-close\nwait 6\nquit\n");
    EXPECT_EQ(run.status, 0) << run.standardError;
    const auto overlays = run.ofKind("overlay");
    ASSERT_EQ(overlays.size(), 1u) << run.standardError;
    EXPECT_EQ(overlays[0]["type"].textValue(), "html");
    EXPECT_NE(overlays[0]["url"].textValue().find("/static/ad.html"), std::string::npos);
    EXPECT_EQ(run.ofKind("overlay-removed").size(), 1u);
    EXPECT_TRUE(run.ofKind("error").empty());
}

TEST_F(EndToEndTest, TheTourRunsWithoutAFault) {
    startService();
    const HostRun run =
        runHost(test::readFile(std::string(ZELMORA_TEST_SOURCE_DIR) + "/../apps/host/tour.txt"));
    EXPECT_EQ(run.status, 0) << run.standardError;
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(run.ofKind("error").empty()) << run.ofKind("error").front()["message"].textValue();
    EXPECT_TRUE(run.ofKind("timeout").empty());
    EXPECT_EQ(run.ofKind("overlay").size(), 2u);  // the one at start, the one the host asks for
    EXPECT_EQ(run.ofKind("sheet").size(), 1u);
}

TEST_F(EndToEndTest, StatisticsGoOutWhenTheAppEntersTheBackground) {
    startService();
    const HostRun run = runHost("wait 1\naction demo-action\nbackground\nwait 1\nquit\n");
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_GE(count("POST", "/v4/sdk/stat/"), 1u) << run.standardError;
}

TEST_F(EndToEndTest, AnUncaughtExceptionIsReportedBeforeTheAppEnds) {
    startService();
    // No "quit" follows: the crash itself has to end the process, with a non-zero status and
    // without the exit event of an orderly end.
    const HostRun run = runHost("wait 1\ncrash DemoException Something went wrong\n");
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.ofKind("exit").empty());
    // The report went out before the end, or it waits on disk and the next start sends it.
    const HostRun next = runHost("wait 1\nquit\n");
    EXPECT_EQ(next.status, 0) << next.standardError;
    // Counts over both runs. One report is enough whichever run sent it, and two are accepted, as
    // when the first run sent it and the second sent it once more. The empty report directory then
    // shows that nothing is still waiting.
    const std::size_t reports = count("POST", "/v4/sdk/crash/");
    EXPECT_GE(reports, 1u) << run.standardError;
    EXPECT_LE(reports, 2u);
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "home" / "Library" / "ZMCrashReports"));
}

TEST_F(EndToEndTest, AServerDialogThatEndsTheAppEndsTheHost) {
    // The scenario maps "METHOD path" to a canned answer: a configuration with the Dialog
    // component active and no delay, then the dialog itself with "Onclickkill" set. Its absolute
    // path makes startService take it as it stands.
    test::writeFile(dir_ / "kill.json", R"({
      "GET /v4/sdk/configuration/": {"json": {"conf": {"COMPONENTS": {"Dialog": {"active": true, "delay": 0}}}}},
      "GET /v4/sdk/dialog/": {"json": {"TITLE": "Fin", "CONTENT": "Mise a jour obligatoire", "Onclickkill": "1"}}
    })");
    startService((dir_ / "kill.json").string());
    const HostRun run = runHost("until alert 10\ntap 0\nwait 5\nquit\n");
    EXPECT_EQ(run.status, 0) << run.standardError;
    ASSERT_EQ(run.ofKind("alert").size(), 1u) << run.standardError;
    EXPECT_EQ(run.ofKind("alert")[0]["title"], Value("Fin"));
    // The app ended at the tap, long before the script's own end.
    ASSERT_FALSE(run.events.empty());
    // An exit event with status 0 shows an orderly end, unlike the crash test, where that event is
    // missing.
    EXPECT_EQ(run.events.back()["event"], Value("exit"));
    EXPECT_EQ(run.events.back()["status"], Value(0));
    EXPECT_TRUE(run.ofKind("timeout").empty());
}

TEST_F(EndToEndTest, OfflineSecondStartAppliesTheCachedConfiguration) {
    startService();
    ASSERT_EQ(runHost("wait 1\nquit\n").status, 0);
    const auto before = requests().size();
    // With the saved file removed, its return after the offline run can only be that run's doing,
    // from what the first one left elsewhere in the home.
    std::filesystem::remove(dir_ / "home" / "Library" / "sdk_configuration.plist");

    const HostRun offline = runHost("wait 1\nquit\n", "none");
    EXPECT_EQ(offline.status, 0) << offline.standardError;
    EXPECT_EQ(requests().size(), before);  // nothing reached the service
    auto saved = platform::readPropertyListFile(dir_ / "home" / "Library" / "sdk_configuration.plist");
    ASSERT_TRUE(saved) << offline.standardError;
    EXPECT_TRUE((*saved)["conf"]["COMPONENTS"]["Device"]["active"].truthValue());
    EXPECT_EQ(offline.standardError.find("GetConf Error"), std::string::npos);
}

TEST_F(EndToEndTest, ServiceErrorShowsInformationsWithItsMessage) {
    startService("error.json");
    const HostRun run = runHost("until alert 5\ntap 0\nquit\n");
    EXPECT_EQ(run.status, 0) << run.standardError;
    const auto alerts = run.ofKind("alert");
    ASSERT_EQ(alerts.size(), 1u) << run.standardError;
    EXPECT_EQ(alerts[0]["title"], Value("Informations"));
    EXPECT_EQ(alerts[0]["message"], Value("Service en maintenance"));
    EXPECT_EQ(alerts[0]["buttons"][0], Value("Fermer"));
    EXPECT_EQ(run.ofKind("alert-dismissed").size(), 1u);
    EXPECT_NE(run.standardError.find("Zelmora::manageGetConf GetConf Error"), std::string::npos);
    // An error answer must not be stored as a configuration, or later starts would find it on
    // disk.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "home" / "Library" / "sdk_configuration.plist"));
}

}  // namespace
}  // namespace zelmora

#endif
