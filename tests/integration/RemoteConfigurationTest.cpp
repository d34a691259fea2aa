// The remote configuration against a local HTTPS server: the fetch after start-up, the saved answer, the
// Library copy of the host configuration, the life-cycle subscriptions, offline starts and error answers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "support/ServiceFixture.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/platform/Application.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/NotificationCenter.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/platform/Reachability.h"
#include "zelmora/platform/RunLoop.h"

namespace zelmora {
namespace {

using test::Reply;
using test::ServiceFixture;

// The handler compares the whole path with this one, so a request for any other path gets an empty
// JSON object and is not counted.
constexpr const char* kConfigurationPath = "/v4/sdk/configuration/";

// Gives each test its own local server, which answers the configuration path with the current body
// and counts those requests. A test usually starts the facade, swaps the body with serve(),
// triggers another fetch, then waits on the counter together with the facade's onRestore() flag
// before it looks at the files written.
class RemoteConfigurationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture = std::make_unique<ServiceFixture>();
        fixture->server().setHandler([this](const test::RecordedRequest& request) {
            if (request.path == kConfigurationPath) {
                // The count rises before the reply goes out, so a test that sees the new count
                // can't assume the client has handled the answer. Tests also wait for onRestore(),
                // a file or a log line, or let the loop run on.
                ++configurationFetches;
                std::lock_guard lock(answerMutex);
                return Reply::text(200, answer, "application/json");
            }
            return Reply::text(200, "{}", "application/json");
        });
    }

    // Creates the facade and runs until its first configuration has been handled.
    const std::shared_ptr<Zelmora>& startFacade() {
        const auto& facade = Zelmora::sharedInstance();
        // Both conditions are needed: the counter shows that the request arrived, the flag that
        // its answer was accepted. EXPECT is used because gtest's ASSERT macros can't be used in a
        // function that returns a value.
        EXPECT_TRUE(fixture->runUntil([&] { return configurationFetches >= 1 && !facade->onRestore(); }));
        runUntilIdle();
        return facade;
    }

    // Lets the answer's handling finish on the main loop.
    void runUntilIdle() { platform::RunLoop::main().runFor(0.1); }

    std::filesystem::path library() { return fixture->host().library(); }

    // Takes effect from the next configuration request. The lock is needed because the handler
    // copies the body on a server thread.
    void serve(std::string body) {
        std::lock_guard lock(answerMutex);
        answer = std::move(body);
    }

    // Read by the server's threads, so declared before the fixture: the server stops before they go.
    std::mutex answerMutex;
    // The é checks that text outside ASCII survives the trip from JSON to the saved property list.
    std::string answer =
        R"({"conf":{"TIMEOUT":12,"ANALYTICS_KEY":"from-service","COMPONENTS":{"Stat":{"active":true}}},"extra":"é"})";
    std::atomic<int> configurationFetches{0};
    std::unique_ptr<ServiceFixture> fixture;
};

TEST_F(RemoteConfigurationTest, FetchedAbout20msAfterCreationSavedAndReadByPlistlib) {
    auto& loop = platform::RunLoop::main();
    Zelmora::sharedInstance();
    // Stops one millisecond short of the 20 ms delay, so no request may have arrived yet.
    loop.runFor(0.019);
    EXPECT_EQ(fixture->server().requestCount(), 0u);
    ASSERT_TRUE(fixture->runUntil([&] { return configurationFetches >= 1; }));
    EXPECT_EQ(fixture->server().requests()[0].host, "sdk-testapp.zelmora.test");
    ASSERT_TRUE(
        fixture->runUntil([&] { return std::filesystem::exists(Zelmora::pathToSDKConfiguration()); }));

    // The script uses only single quotes because the shell command wraps it in double quotes.
    const std::string script =
        "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
        "print(d['conf']['TIMEOUT'], d['conf']['ANALYTICS_KEY'], d['extra'])";
    EXPECT_EQ(test::runCommand("python3 -c \"" + script + "\" " + Zelmora::pathToSDKConfiguration()),
              "12 from-service é\n");

    auto hostConfiguration = platform::readPropertyListFile(library() / "ZMConfig.plist");
    ASSERT_TRUE(hostConfiguration);
    // The first entry is a merge: ANALYTICS_KEY and TIMEOUT come from the answer, while APP_KEY,
    // which the answer lacks, keeps its value.
    EXPECT_EQ((*hostConfiguration)[0]["ANALYTICS_KEY"], Value("from-service"));
    EXPECT_EQ((*hostConfiguration)[0]["TIMEOUT"], Value(12));
    EXPECT_EQ((*hostConfiguration)[0]["APP_KEY"], Value("test-app-key-1234"));
    EXPECT_EQ(hostConfiguration->count(), 3u);
}

TEST_F(RemoteConfigurationTest, LaterAnswerWithoutTheKeysFallsBackToTheResourceCopy) {
    const auto& facade = startFacade();
    serve(R"({"conf":{"COMPONENTS":{}}})");
    facade->applicationWillEnterForegroundZELMORA();
    ASSERT_TRUE(fixture->runUntil([&] { return configurationFetches >= 2 && !facade->onRestore(); }));
    auto hostConfiguration = platform::readPropertyListFile(library() / "ZMConfig.plist");
    ASSERT_TRUE(hostConfiguration);
    EXPECT_EQ((*hostConfiguration)[0]["ANALYTICS_KEY"], Value(""));
    // TIMEOUT was 12 after the first answer. Its absence shows that the copy is not built on top
    // of the previous one, where the old value would linger.
    EXPECT_FALSE((*hostConfiguration)[0].contains("TIMEOUT"));
    // A saved configuration without a Stat entry turns statistics off.
    EXPECT_FALSE(Zelmora::isStatActive());
}

TEST_F(RemoteConfigurationTest, LifeCycleIsSubscribedOnceHoweverManyAnswers) {
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto& facade = startFacade();
    // Brings a second accepted answer; subscribing again for it would raise the counts below to 2.
    facade->applicationWillEnterForegroundZELMORA();
    ASSERT_TRUE(fixture->runUntil([&] { return configurationFetches >= 2 && !facade->onRestore(); }));
    for (const char* name : {platform::kApplicationWillEnterForeground, platform::kApplicationDidBecomeActive,
                             platform::kApplicationDidEnterBackground}) {
        EXPECT_EQ(center.subscriptionCount(facade.get(), name), 1u) << name;
    }

    // The subscriptions work: a return to the foreground fetches again and clears the badge.
    platform::Application::shared().setIconBadgeNumber(3);
    platform::Application::shared().enterBackground();
    platform::Application::shared().enterForeground();
    // Checked without running the loop, so the badge must be cleared during enterForeground()
    // itself.
    EXPECT_EQ(platform::Application::shared().iconBadgeNumber(), 0);
    ASSERT_TRUE(fixture->runUntil([&] { return configurationFetches >= 3; }));
}

TEST_F(RemoteConfigurationTest, OfflineStartAppliesTheCachedConfiguration) {
    startFacade();
    // With the saved file gone, the one read below can only have been written by the offline path;
    // its TIMEOUT of 12 matches the first answer.
    std::filesystem::remove(Zelmora::pathToSDKConfiguration());
    platform::Reachability::setSimulatedStatus(platform::Reachability::Status::NotReachable);
    Zelmora::sharedInstance()->getConf();  // no network: handled inside the call
    auto saved = platform::readPropertyListFile(Zelmora::pathToSDKConfiguration());
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["conf"]["TIMEOUT"], Value(12));
    EXPECT_EQ(configurationFetches, 1);
}

TEST_F(RemoteConfigurationTest, ErrorAnswersAndMissingCacheStartNothing) {
    struct Case {
        const char* name;
        std::string answer;
        bool offline;
    };
    const Case cases[] = {
        {"error answer", R"({"error":{"code":500,"message":"down"}})", false},
        {"empty dictionary", "{}", false},
        {"array", "[1,2]", false},
        {"offline without a cached copy", "{}", true},
    };
    Zelmora::setZMControllerLogType(1);
    // startFacade() would not do here: it waits for the default answer to be accepted, and the
    // file saved from it would break the checks below.
    const auto& facade = Zelmora::sharedInstance();
    for (const auto& c : cases) {
        serve(c.answer);
        platform::Reachability::setSimulatedStatus(c.offline
                                                       ? platform::Reachability::Status::NotReachable
                                                       : platform::Reachability::Status::ReachableViaWiFi);
        // Each case waits for the same log text, so the search starts after the lines already
        // there; otherwise the second case would match the first one's error.
        const std::size_t linesBefore = fixture->host().logLines().size();
        const int fetchesBefore = configurationFetches;
        facade->getConf();
        ASSERT_TRUE(fixture->runUntil([&] {
            auto lines = fixture->host().logLines();
            for (std::size_t i = linesBefore; i < lines.size(); ++i) {
                if (lines[i] == "Zelmora::manageGetConf GetConf Error")
                    return true;
            }
            return false;
        })) << c.name;
        EXPECT_EQ(configurationFetches - fetchesBefore, c.offline ? 0 : 1) << c.name;
        EXPECT_FALSE(std::filesystem::exists(Zelmora::pathToSDKConfiguration())) << c.name;
        // Subscribing is tied to an accepted answer, so after these failures the facade must have
        // no subscription.
        EXPECT_EQ(platform::NotificationCenter::defaultCenter().subscriptionCount(
                      facade.get(), platform::kApplicationDidBecomeActive),
                  0u);
    }
}

TEST_F(RemoteConfigurationTest, RestoreFlagIsClearedByAnAcceptedAnswerOnly) {
    const auto& facade = startFacade();
    EXPECT_FALSE(facade->onRestore());
    serve(R"({"error":{"code":500,"message":"down"}})");
    facade->applicationWillEnterForegroundZELMORA();
    // The flag is set inside the call, before any answer can be handled.
    EXPECT_TRUE(facade->onRestore());
    // The flag is expected to stay set, so it can't signal the end; the test waits for the
    // request, then gives the answer time to be handled.
    ASSERT_TRUE(fixture->runUntil([&] { return configurationFetches >= 2; }));
    runUntilIdle();
    EXPECT_TRUE(facade->onRestore());  // the error answer left it set

    // An empty conf dictionary is enough to be accepted, unlike the empty top-level dictionary in
    // the error cases.
    serve(R"({"conf":{}})");
    facade->getConf();
    ASSERT_TRUE(fixture->runUntil([&] { return !facade->onRestore(); }));
}

TEST_F(RemoteConfigurationTest, AnswerThatCannotBeStoredIsStillAppliedAndKeepsTheEarlierFile) {
    startFacade();
    // A property list can't hold null, so saving this answer fails although its conf part is
    // usable. The saved file therefore keeps 12 while the host configuration moves to 5.
    serve(R"({"conf":{"TIMEOUT":5},"nothing":null})");
    Zelmora::sharedInstance()->getConf();
    // onRestore() is already false after startFacade(), so it can't show when this second answer
    // has been handled.
    ASSERT_TRUE(fixture->runUntil([&] { return configurationFetches >= 2; }));
    runUntilIdle();
    auto saved = platform::readPropertyListFile(Zelmora::pathToSDKConfiguration());
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["conf"]["TIMEOUT"], Value(12));
    auto hostConfiguration = platform::readPropertyListFile(library() / "ZMConfig.plist");
    EXPECT_EQ((*hostConfiguration)[0]["TIMEOUT"], Value(5));
}

}  // namespace
}  // namespace zelmora
