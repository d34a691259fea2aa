// The component starts of an accepted configuration, measured on the main run loop with the ad component, the
// first component the switches reach that talks to the service.
#include <gtest/gtest.h>

#include <mutex>

#include "support/ServiceFixture.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/engagement/ZMPubGestionnaire.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/RunLoop.h"

namespace zelmora {
namespace {

using test::RecordedRequest;
using test::Reply;

class ComponentStartsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture = std::make_unique<test::ServiceFixture>();
        fixture->server().setHandler([this](const RecordedRequest& request) {
            if (request.path == "/v4/sdk/configuration/")
                return Reply::text(200, configuration);
            if (request.path == "/v4/sdk/ad/") {
                std::lock_guard lock(mutex);
                adRequestTimes_.push_back(fixture->host().clock().now());
                return Reply::text(200, "[]");
            }
            return Reply::text(200, "{}");
        });
    }

    void acceptedAt(double* when) {
        const auto& facade = Zelmora::sharedInstance();
        ASSERT_TRUE(fixture->runUntil([&] {
            return std::filesystem::exists(Zelmora::pathToSDKConfiguration()) && !facade->onRestore();
        }));
        *when = fixture->host().clock().now();
    }

    std::string configuration = R"({"conf":{"COMPONENTS":{"Ad":{"active":true,"delay":3}}}})";
    // When the ad list was asked for, in loop time; written on the server's thread.
    std::vector<double> adRequestTimes() {
        std::lock_guard lock(mutex);
        return adRequestTimes_;
    }
    std::mutex mutex;
    std::vector<double> adRequestTimes_;
    // Last, so that its server stops before the state its handler reads goes.
    std::unique_ptr<test::ServiceFixture> fixture;
};

TEST_F(ComponentStartsTest, DelayedStartComesAfterItsDelay) {
    double accepted = 0;
    acceptedAt(&accepted);
    platform::RunLoop::main().runFor(2.9);
    EXPECT_TRUE(adRequestTimes().empty());
    ASSERT_TRUE(fixture->runUntil([&] { return !adRequestTimes().empty(); }));
    EXPECT_NEAR(adRequestTimes()[0] - accepted, 3.0, 0.05);
}

TEST_F(ComponentStartsTest, DelayZeroRunsOnTheNextTurnNotInsideTheAcceptance) {
    auto& loop = platform::RunLoop::main();
    const auto& facade = Zelmora::sharedInstance();
    loop.cancelPerforms(facade.get());  // no fetch of its own: the answer is handed over below
    const std::size_t timers = loop.pendingTimerCount();
    facade->manageGetConf(*platform::decodeJson(R"({"conf":{"COMPONENTS":{"Ad":{"active":true}}}})"));
    EXPECT_EQ(loop.pendingTimerCount(), timers + 1);
    EXPECT_EQ(fixture->server().requestCount(), 0u);
    ASSERT_TRUE(fixture->runUntil([&] { return !adRequestTimes().empty(); }));
}

TEST_F(ComponentStartsTest, ActiveLocationStandsForTheAd) {
    configuration = R"({"conf":{"COMPONENTS":{"Location":{"active":true},"Ad":{"active":true,"delay":0}}}})";
    double accepted = 0;
    acceptedAt(&accepted);
    platform::RunLoop::main().runFor(5);
    EXPECT_TRUE(adRequestTimes().empty());
}

TEST_F(ComponentStartsTest, RestoreFlagReachesTheDelayedAdStart) {
    configuration = R"({"conf":{"COMPONENTS":{"Ad":{"active":true,"delay":1}}}})";
    double accepted = 0;
    acceptedAt(&accepted);
    ASSERT_TRUE(fixture->runUntil([&] { return adRequestTimes().size() == 1; }));
    EXPECT_FALSE(ZMPubGestionnaire::sharedInstance()->onRestore());

    Zelmora::sharedInstance()->applicationWillEnterForegroundZELMORA();
    ASSERT_TRUE(fixture->runUntil([&] { return adRequestTimes().size() == 2; }));
    EXPECT_TRUE(ZMPubGestionnaire::sharedInstance()->onRestore());
    EXPECT_FALSE(Zelmora::sharedInstance()->onRestore());
}

}  // namespace
}  // namespace zelmora
