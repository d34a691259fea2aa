// The offline queue across runs of the application, each run a process of its own: a run killed while its
// replays are in flight leaves their entries marked as started, and the next run still sends every one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/ForkedHost.h"
#include "support/ServiceFixture.h"
#include "support/TempDir.h"
#include "zelmora/platform/HomeFolder.h"
#include "zelmora/service/ZMWSManager.h"

namespace zelmora {
namespace {

using test::RecordedRequest;
using test::Reply;

constexpr int kQueued = 3;

std::vector<std::filesystem::path> queueEntries(const std::filesystem::path& library) {
    return test::storedFilesIn(library / "ZMWSWaiting");
}

// An ordinary call, whose completion replays the queue.
void startOrdinaryCall() {
    auto call = std::make_shared<ZMWSSDKManager>();
    call->initWithRest("sdk/ping", {}, std::nullopt, 1);
    call->setDesactiveCache(true);
    call->start();
}

TEST(OfflineQueueRestartTest, EntriesCaughtMidReplayAreSentAtTheNextStart) {
    // First run: three requests wait in the queue, an ordinary call replays them, and the run is killed while
    // the server holds the replays.
    test::ForkedHost killedRun([] {
        for (int n = 1; n <= kQueued; ++n)
            ZMWSManager::saveRequest(
                *ZMWSManager::getRequestForRest("sdk/queued/" + std::to_string(n), std::nullopt));
        startOrdinaryCall();
        test::runMainLoopUntil([] { return false; }, 600);
        return 0;
    });
    // Next run: one ordinary call, then the queue must empty.
    test::ForkedHost nextRun([] {
        startOrdinaryCall();
        const std::filesystem::path library = platform::HomeFolder::library();
        return test::runMainLoopUntil([&] { return queueEntries(library).empty(); }, 60) ? 0 : 1;
    });

    test::ServiceFixture fixture;
    std::atomic<bool> holdReplays{true};
    fixture.server().setHandler([&](const RecordedRequest& request) {
        Reply reply = Reply::text(200, "{}");
        if (holdReplays && request.path.find("/queued/") != std::string::npos)
            reply.delaySeconds = 3600;  // the server stops waiting when it stops
        return reply;
    });

    ASSERT_TRUE(killedRun.start(fixture));
    ASSERT_TRUE(fixture.server().waitForRequests(1 + kQueued, 60));
    killedRun.kill();
    const std::vector<std::filesystem::path> left = queueEntries(fixture.host().library());
    ASSERT_EQ(left.size(), static_cast<std::size_t>(kQueued));
    for (const auto& entry : left) {
        EXPECT_EQ(test::runCommand("python3 -c 'import plistlib, sys; "
                                   "print(plistlib.load(open(sys.argv[1], \"rb\"))[\"status\"])' '" +
                                   entry.string() + "'"),
                  "1\n")
            << entry;
    }

    holdReplays = false;
    const std::size_t before = fixture.server().requestCount();
    ASSERT_TRUE(nextRun.start(fixture));
    const int status = nextRun.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    std::map<std::string, int> sent;
    const auto requests = fixture.server().requests();
    for (std::size_t i = before; i < requests.size(); ++i)
        ++sent[requests[i].path];
    EXPECT_EQ(
        sent,
        (std::map<std::string, int>{
            {"/sdk/queued/1/", 1}, {"/sdk/queued/2/", 1}, {"/sdk/queued/3/", 1}, {"/v4/sdk/ping/", 1}}));
}

}  // namespace
}  // namespace zelmora
