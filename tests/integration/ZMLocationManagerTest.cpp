// The location report against a local HTTPS server: the report on the wire, remembered fixes, the ad start
// after the "Ad" entry's delay or at once for the host's flag, failures starting the ads with "0", "0" and a
// later fix starting them again, the restore flag handed on, no network, and a restart while a report is in
// flight.
#include <gtest/gtest.h>

#include <set>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/ServiceFixture.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/engagement/ZMPubGestionnaire.h"
#include "zelmora/platform/LocationManager.h"
#include "zelmora/platform/Reachability.h"
#include "zelmora/platform/RunLoop.h"
#include "zelmora/telemetry/ZMLocationManager.h"

namespace zelmora {
namespace {

using platform::LocationManager;
using platform::SimulatedFix;
using test::RecordedRequest;
using test::Reply;

constexpr const char* kLocationPath = "/v4/sdk/location/";
constexpr const char* kAdPath = "/v4/sdk/ad/";

class ZMLocationManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture.server().setHandler([this](const RecordedRequest& request) {
            if (request.path == kLocationPath) {
                std::unique_lock lock(mutex);
                released.wait(lock, [this] { return !holdReports; });
            }
            if (request.path == kAdPath)
                return Reply::text(200, "[]", "application/json");
            return Reply::text(200, "{}", "application/json");
        });
        test::facadeWithoutConfigurationFetch();
        Zelmora::setZMControllerLogType(1);
        // Under ctest each test has a process of its own; this keeps a whole-binary run honest too.
        component()->setAdEnabled(false);
        component()->setAdDict(std::nullopt);
    }

    void TearDown() override {
        releaseReports();
        LocationManager::resetAuthorizationStatus();
    }

    void holdReportsOnServer() {
        std::lock_guard lock(mutex);
        holdReports = true;
    }
    void releaseReports() {
        {
            std::lock_guard lock(mutex);
            holdReports = false;
        }
        released.notify_all();
    }

    std::vector<RecordedRequest> requestsTo(const std::string& path) {
        std::vector<RecordedRequest> found;
        for (auto& request : fixture.server().requests()) {
            if (request.path == path)
                found.push_back(std::move(request));
        }
        return found;
    }

    // How many times the ad component has been started.
    std::size_t adStarts() {
        const auto lines = fixture.host().logLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("ZMPubGestionnaire::pubHome Launch Ads module") != std::string::npos;
        });
    }

    static const std::shared_ptr<ZMLocationManager>& component() {
        return ZMLocationManager::sharedInstance();
    }
    static const std::shared_ptr<ZMPubGestionnaire>& ads() { return ZMPubGestionnaire::sharedInstance(); }

    // Hands the fix to the updating managers and runs the turn that delivers it, without moving the clock.
    static void deliverFix(double latitude, double longitude, double ageSeconds = 0) {
        SimulatedFix fix;
        fix.latitude = latitude;
        fix.longitude = longitude;
        fix.ageSeconds = ageSeconds;
        ASSERT_TRUE(LocationManager::simulateFix(fix));
        platform::RunLoop::main().runOnce(0);
    }
    static void deliverFailure() {
        LocationManager::simulateFailure();
        platform::RunLoop::main().runOnce(0);
    }

    // Waits in real time, without running the loop (which holds still while a transfer is out), until the
    // server has received that many reports.
    bool waitOnServerForReports(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (requestsTo(kLocationPath).size() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            fixture.server().waitForRequests(fixture.server().requestCount() + 1, 0.1);
        }
        return true;
    }

    // Runs until the report in flight has been answered.
    void waitForReportEnd() {
        ASSERT_TRUE(fixture.runUntil([] { return component()->zmwsLocation() == nullptr; }));
    }

    std::mutex mutex;
    std::condition_variable released;
    bool holdReports = false;
    // Last, so that its server stops before the state its handler reads goes.
    test::ServiceFixture fixture;
};

TEST_F(ZMLocationManagerTest, ReportOnTheWireAndNothingElseWithoutAdSettings) {
    ZMLocationManager::doYourJobWithAd(std::nullopt, false);
    EXPECT_TRUE(fixture.host().logged("ZMLocationManager::getLocation Launch Location module"));
    ASSERT_NE(component()->locationManager(), nullptr);
    EXPECT_TRUE(component()->locationManager()->isUpdatingLocation());
    EXPECT_EQ(component()->locationManager()->desiredAccuracy(), platform::kLocationAccuracyBest);
    EXPECT_EQ(LocationManager::authorizationStatus(),
              platform::LocationAuthorizationStatus::AuthorizedAlways);

    SimulatedFix fix{.latitude = 48.8566, .longitude = -0.1277, .horizontalAccuracy = 65, .altitude = 35.5};
    ASSERT_TRUE(LocationManager::simulateFix(fix));
    ASSERT_TRUE(fixture.runUntil([&] { return !requestsTo(kLocationPath).empty(); }));
    waitForReportEnd();

    const auto reports = requestsTo(kLocationPath);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].method, "POST");
    EXPECT_EQ(reports[0].host, "sdk-testapp.zelmora.test");
    EXPECT_EQ(reports[0].query, "");
    EXPECT_EQ(reports[0].body,
              "latitude=48.856600&longitude=-0.127700&accuracy=65.000000&altitude=35.500000");
    EXPECT_EQ(component()->latitude(), "48.856600");
    EXPECT_EQ(component()->longitude(), "-0.127700");

    // The updates were stopped at the fix, and nothing asked for the ads.
    EXPECT_FALSE(component()->locationManager()->isUpdatingLocation());
    deliverFix(1, 2);
    platform::RunLoop::main().runFor(1);
    EXPECT_EQ(requestsTo(kLocationPath).size(), 1u);
    EXPECT_EQ(adStarts(), 0u);
}

TEST_F(ZMLocationManagerTest, RememberedFixesAreIgnoredAndUpdatesGoOn) {
    ZMLocationManager::doYourJobWithAd(std::nullopt, false);
    deliverFix(10, 10, 1.0);  // exactly one second old
    deliverFix(20, 20, 30);
    EXPECT_EQ(component()->zmwsLocation(), nullptr);
    EXPECT_TRUE(component()->locationManager()->isUpdatingLocation());

    deliverFix(30, 30, 0.99);
    EXPECT_NE(component()->zmwsLocation(), nullptr);
    waitForReportEnd();
    const auto reports = requestsTo(kLocationPath);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].body.rfind("latitude=30.000000&longitude=30.000000&", 0), 0u) << reports[0].body;
}

TEST_F(ZMLocationManagerTest, ActiveAdEntryStartsTheAdsAfterItsDelayWithTheStartsRestoreFlag) {
    // Values come leniently: texts for the switch and the delay.
    ZMLocationManager::doYourJobWithAd(Dictionary{{"active", "1"}, {"delay", "5"}}, true);
    auto& loop = platform::RunLoop::main();
    deliverFix(48.8566, -0.1277);
    const double fixTime = loop.now();
    EXPECT_FALSE(component()->onRestore());  // cleared right after the fix

    // The report goes out at once; the ads wait.
    ASSERT_TRUE(fixture.runUntil([&] { return !requestsTo(kLocationPath).empty(); }));
    waitForReportEnd();
    loop.runFor(fixTime + 4.99 - loop.now());
    EXPECT_EQ(adStarts(), 0u);

    loop.runFor(0.02);
    ASSERT_EQ(adStarts(), 1u);
    EXPECT_EQ(ads()->latitude(), "48.856600");
    EXPECT_EQ(ads()->longitude(), "-0.127700");
    EXPECT_TRUE(ads()->onRestore());
    ASSERT_TRUE(fixture.runUntil([&] { return !requestsTo(kAdPath).empty(); }));
    EXPECT_EQ(requestsTo(kAdPath)[0].query, "lat=48.856600&lng=-0.127700&tag=HOME");
}

TEST_F(ZMLocationManagerTest, FailureStartsTheAdsWithZerosAndALaterFixStartsThemAgain) {
    ZMLocationManager::doYourJobWithAd(Dictionary{{"active", true}}, true);  // no delay: the next turn
    deliverFailure();
    EXPECT_EQ(component()->latitude(), "0");
    EXPECT_EQ(component()->longitude(), "0");
    EXPECT_FALSE(component()->onRestore());
    platform::RunLoop::main().runOnce(0);
    ASSERT_EQ(adStarts(), 1u);
    EXPECT_EQ(ads()->latitude(), "0");
    EXPECT_EQ(ads()->longitude(), "0");
    EXPECT_TRUE(ads()->onRestore());
    EXPECT_TRUE(requestsTo(kLocationPath).empty());

    // The manager keeps trying: a fix is reported and starts the ads again, now without the restore flag.
    EXPECT_TRUE(component()->locationManager()->isUpdatingLocation());
    deliverFix(43.6, 1.44);
    platform::RunLoop::main().runOnce(0);
    ASSERT_EQ(adStarts(), 2u);
    EXPECT_EQ(ads()->latitude(), "43.600000");
    EXPECT_EQ(ads()->longitude(), "1.440000");
    EXPECT_FALSE(ads()->onRestore());
    waitForReportEnd();
    EXPECT_EQ(requestsTo(kLocationPath).size(), 1u);
    ASSERT_TRUE(fixture.runUntil([&] { return requestsTo(kAdPath).size() == 2; }));
    // The two ad lists are asked for side by side, so they may reach the server in either order.
    std::set<std::string> queries;
    for (const auto& request : requestsTo(kAdPath))
        queries.insert(request.query);
    EXPECT_EQ(queries,
              (std::set<std::string>{"lat=0&lng=0&tag=HOME", "lat=43.600000&lng=1.440000&tag=HOME"}));
}

TEST_F(ZMLocationManagerTest, InactiveOrMissingAdEntryLeavesTheChoiceToTheHostsFlag) {
    struct Case {
        const char* name;
        std::optional<Dictionary> ad;
        bool hostFlag;
        bool adsStarted;
    };
    const Case cases[] = {
        {"inactive entry, flag set", Dictionary{{"active", 0}, {"delay", 3}}, true, true},
        {"missing entry, flag set", std::nullopt, true, true},
        {"text 'no', flag set", Dictionary{{"active", "no"}}, true, true},
        {"inactive entry, no flag", Dictionary{{"active", false}}, false, false},
        {"missing entry, no flag", std::nullopt, false, false},
    };
    std::size_t reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host's start, then the facade's: each keeps the other's field.
        component()->setAdDict(std::nullopt);
        ZMLocationManager::doYourJobAndAdIsActivated(c.hostFlag, false);
        ZMLocationManager::doYourJobWithAd(c.ad, true);
        EXPECT_EQ(component()->adEnabled(), c.hostFlag);

        const std::size_t before = adStarts();
        deliverFix(45.75, 4.85);
        // At once, inside the callback, with the start's restore flag.
        EXPECT_EQ(adStarts(), before + (c.adsStarted ? 1 : 0));
        if (c.adsStarted) {
            EXPECT_EQ(ads()->latitude(), "45.750000");
            EXPECT_TRUE(ads()->onRestore());
        }
        waitForReportEnd();
        ++reports;
        platform::RunLoop::main().runFor(4);  // no delayed start either
        EXPECT_EQ(adStarts(), before + (c.adsStarted ? 1 : 0));
    }
    EXPECT_EQ(requestsTo(kLocationPath).size(), reports);
}

TEST_F(ZMLocationManagerTest, WithoutNetworkTheReportFailsAtOnceAndTheAdsStillStart) {
    platform::Reachability::setSimulatedStatus(platform::Reachability::Status::NotReachable);
    ZMLocationManager::doYourJobAndAdIsActivated(true, false);
    deliverFix(1.5, -2.25);
    EXPECT_EQ(component()->zmwsLocation(), nullptr);
    EXPECT_EQ(adStarts(), 1u);
    EXPECT_EQ(ads()->latitude(), "1.500000");
    EXPECT_EQ(ads()->longitude(), "-2.250000");
    platform::RunLoop::main().runFor(1);
    EXPECT_TRUE(requestsTo(kLocationPath).empty());
}

TEST_F(ZMLocationManagerTest, RestartWhileAReportIsInFlightIgnoresFixesUntilItEnds) {
    holdReportsOnServer();
    ZMLocationManager::doYourJobWithAd(std::nullopt, false);
    const auto first = component()->locationManager();
    deliverFix(1, 1);
    ASSERT_TRUE(waitOnServerForReports(1));

    ZMLocationManager::doYourJobWithAd(std::nullopt, false);
    EXPECT_NE(component()->locationManager(), first);
    deliverFix(2, 2);  // the report of the first fix is still in flight
    EXPECT_TRUE(component()->locationManager()->isUpdatingLocation());

    releaseReports();
    waitForReportEnd();
    deliverFix(3, 3);
    waitForReportEnd();
    const auto reports = requestsTo(kLocationPath);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].body.rfind("latitude=3.000000&", 0), 0u) << reports[1].body;
}

TEST_F(ZMLocationManagerTest, RefusedPositionStartsTheAdsWithZeros) {
    LocationManager::setAuthorizationStatus(platform::LocationAuthorizationStatus::Denied);
    ZMLocationManager::doYourJobAndAdIsActivated(true, true);
    platform::RunLoop::main().runOnce(0);
    ASSERT_EQ(adStarts(), 1u);
    EXPECT_EQ(ads()->latitude(), "0");
    EXPECT_TRUE(ads()->onRestore());

    // No position reaches a refused application.
    deliverFix(5, 5);
    platform::RunLoop::main().runFor(1);
    EXPECT_TRUE(requestsTo(kLocationPath).empty());
    EXPECT_EQ(adStarts(), 1u);
}

}  // namespace
}  // namespace zelmora
