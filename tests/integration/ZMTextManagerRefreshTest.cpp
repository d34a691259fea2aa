// The text table's refresh against a local HTTPS server: the delayed "sdk/textmanager" call and its query,
// the answer saved (read back by plistlib) and loaded at the next start, the device language asked for
// without a code, every kind of failure leaving table and saved copy alone, and two starts within the delay.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/IndependentReaders.h"
#include "support/ServiceFixture.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/engagement/ZMTextManager.h"
#include "zelmora/platform/Device.h"
#include "zelmora/platform/Log.h"
#include "zelmora/platform/Reachability.h"
#include "zelmora/platform/RunLoop.h"

namespace zelmora {
namespace {

namespace fs = std::filesystem;
using test::RecordedRequest;
using test::Reply;

constexpr const char* kTextPath = "/v4/sdk/textmanager/";

// The connection closes without a status or a body, so the failure comes from the transport and
// not from reading an answer.
Reply dropped() {
    Reply reply;
    reply.dropConnection = true;
    return reply;
}

// Keeps the outcomes in the order they came. The tests use the number of events to know when a
// refresh has ended, since success and failure both add one.
class RecordingTextDelegate : public ZMTextManagerDelegate {
  public:
    void textManagerFinishedDownload() override { events.push_back("finished"); }
    void textManagerFailedDownload() override { events.push_back("failed"); }
    std::vector<std::string> events;
};

class ZMTextManagerRefreshTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture = std::make_unique<test::ServiceFixture>();
        // Replies are looked up by the exact query, such as "lang=en", so asking for the wrong
        // language gets a 404 and ends as a failed refresh. Other paths get an empty dictionary
        // and do not touch the map.
        fixture->server().setHandler([this](const RecordedRequest& request) {
            if (request.path != kTextPath)
                return Reply::text(200, "{}", "application/json");
            std::lock_guard lock(mutex);
            const auto found = replies.find(request.query);
            return found != replies.end() ? found->second : Reply::text(404, "no such language");
        });
        test::facadeWithoutConfigurationFetch();
        const auto& manager = ZMTextManager::sharedInstance();
        // The manager is shared by the tests of the process, and a start schedules a refresh that
        // a test may end without waiting for. Left pending, it would fire during the next test and
        // add a request and an event there. The table and the file name are reset for the same
        // reason.
        platform::RunLoop::main().cancelPerforms(manager.get());
        manager->setTextDictionary({});
        manager->setFileName(ZMTextManager::kDefaultFileName);
        delegate = std::make_shared<RecordingTextDelegate>();
        manager->setDelegate(delegate);
        myDebugFull = true;
    }
    // These settings outlive the fixture. The simulated network status is cleared here too,
    // because a failed assertion in the offline case leaves the test before its own reset.
    void TearDown() override {
        myDebugFull = false;
        platform::Reachability::setSimulatedStatus(std::nullopt);
    }

    // A later call for the same query replaces the earlier reply, which lets a test change the
    // server's answer between two starts. The lock is the one the handler takes to read the map.
    void serve(const std::string& query, Reply reply) {
        std::lock_guard lock(mutex);
        replies[query] = std::move(reply);
    }
    void serveJson(const std::string& query, const std::string& body) {
        serve(query, Reply::text(200, body, "application/json"));
    }

    std::vector<RecordedRequest> textRequests() const {
        std::vector<RecordedRequest> found;
        for (auto& request : fixture->server().requests()) {
            if (request.path == kTextPath)
                found.push_back(std::move(request));
        }
        return found;
    }

    // Runs the main loop, which the delayed call needs in order to fire. The count is a total
    // since the start of the test, not the number of new events, so a test with several refreshes
    // has to raise it.
    bool waitForEvents(std::size_t count) {
        return fixture->runUntil([&] { return delegate->events.size() >= count; });
    }

    fs::path saved(const std::string& name) const {
        return fixture->host().home() / "Library/Caches/ZMTextManagerSaved" / name;
    }

    std::shared_ptr<RecordingTextDelegate> delegate;
    std::mutex mutex;
    std::map<std::string, Reply> replies;
    // Last, so that its server stops before the state its handler reads goes.
    std::unique_ptr<test::ServiceFixture> fixture;
};

TEST_F(ZMTextManagerRefreshTest, RefreshAsksForTheLanguageSavesAndWinsAtTheNextStart) {
    // The shipped file and the server's answer share one key, and each has a key the other lacks.
    // This tells a replaced table from a merged one.
    test::writeFile(
        fixture->host().bundle() / "zlmr_strings_en.json",
        R"js({"Connexion en cours": "Connecting (shipped)", "Connexion établie": "Connected"})js");
    serveJson("lang=en", R"({"Connexion en cours": "Connecting…", "Connexion impossible": "No connection"})");

    ZMTextManager::setDefaultTextDictionary("en");
    EXPECT_EQ(ZMTextManager::stringForKey("Connexion en cours"), "Connecting (shipped)");

    // Nothing is asked before the delay has passed, and the call is on its way once it has.
    platform::RunLoop::main().runFor(0.2);
    EXPECT_TRUE(textRequests().empty());
    // The first run ended 0.2 after the start with nothing asked; this one brings the total to
    // about 0.3, so the delay has to end between the two.
    platform::RunLoop::main().runFor(0.1);
    ASSERT_TRUE(fixture->server().waitForRequests(1, 10));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"finished"});

    const auto requests = textRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].host, "sdk-testapp.zelmora.test");
    EXPECT_EQ(requests[0].target, "/v4/sdk/textmanager/?lang=en");
    EXPECT_TRUE(requests[0].body.empty());

    // The answer is the whole table now.
    EXPECT_EQ(ZMTextManager::stringForKey("Connexion en cours"), "Connecting…");
    // This key was only in the shipped file. It now comes back as its own text, the result for a
    // missing key, so the answer replaced the table; a merge would have given "Connected" and
    // three keys.
    EXPECT_EQ(ZMTextManager::stringForKey("Connexion établie"), "Connexion établie");
    EXPECT_EQ(ZMTextManager::numberOfKeys(), 2);
    // Despite its .json name, the saved copy is a property list, so it is read with the property
    // list reader and not as JSON.
    EXPECT_EQ(test::plistAsSortedJson(saved("zlmr_strings_en.json")),
              "{\"Connexion en cours\": \"Connecting…\", \"Connexion impossible\": \"No connection\"}\n");

    // The saved copy beats the shipped file of the same name.
    ZMTextManager::sharedInstance()->setTextDictionary({});
    const std::size_t mark = fixture->host().logLines().size();
    ZMTextManager::setDefaultTextDictionary("en");
    EXPECT_EQ(ZMTextManager::stringForKey("Connexion en cours"), "Connecting…");
    EXPECT_TRUE(fixture->host().loggedSince(
        mark,
        "ZMTextManager::setDefaultTextDictionary Utilisation du fichier en ligne zlmr_strings_en.json"));
}

// The language asked for and the name of the file are chosen separately: the locale de_DE gives
// "lang=de", while the file name stays the default one set in SetUp.
TEST_F(ZMTextManagerRefreshTest, WithoutACodeTheDeviceLanguageIsAskedForAndSavedUnderTheCurrentName) {
    platform::DeviceProfile profile = platform::Device::profile();
    profile.localeIdentifier = "de_DE";
    platform::Device::setProfile(profile);
    serveJson("lang=de", R"({"Connexion en cours": "Verbinde…"})");

    ZMTextManager::setDefaultTextDictionary(std::nullopt);
    // There is neither a shipped nor a saved file at this point, so loading fails and is logged,
    // but the refresh is scheduled all the same.
    EXPECT_TRUE(
        fixture->host().logged("ZMTextManager::setDefaultTextDictionary Impossible de charger le fichier"));
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_EQ(textRequests().size(), 1u);
    EXPECT_EQ(textRequests()[0].query, "lang=de");
    EXPECT_EQ(test::plistAsSortedJson(saved("zlmr_strings_fr.json")),
              "{\"Connexion en cours\": \"Verbinde…\"}\n");
    EXPECT_FALSE(fs::exists(saved("zlmr_strings_de.json")));

    // A second start without a code reads the file of the default name, so the German text is
    // found again although the name ends in "fr".
    ZMTextManager::sharedInstance()->setTextDictionary({});
    ZMTextManager::setDefaultTextDictionary(std::nullopt);
    EXPECT_EQ(ZMTextManager::stringForKey("Connexion en cours"), "Verbinde…");
}

TEST_F(ZMTextManagerRefreshTest, EveryFailureLeavesTableAndSavedCopyAlone) {
    // Several replies would be accepted but for one detail, so that detail alone must cause the
    // failure: the status 500 comes with a usable dictionary, the error answer is a dictionary
    // with status 200, and the offline case has a perfectly good reply that must not be fetched.
    struct Case {
        const char* name;
        Reply reply;
        bool offline = false;
    } cases[] = {
        {"array answer", Reply::text(200, R"([{"Connexion en cours": "x"}])", "application/json")},
        {"text answer", Reply::text(200, "just text")},
        {"refused status", Reply::text(500, R"({"Connexion en cours": "x"})", "application/json")},
        {"error answer",
         Reply::text(200, R"({"error": {"code": 500, "message": "down"}})", "application/json")},
        {"dropped connection", dropped()},
        {"no network", Reply::text(200, R"({"Connexion en cours": "x"})", "application/json"), true},
    };
    // A first refresh that works leaves a saved copy and a table to compare with.
    serveJson("lang=it", R"({"Connexion en cours": "Connessione…"})");
    ZMTextManager::setDefaultTextDictionary("it");
    ASSERT_TRUE(waitForEvents(1));
    // The raw bytes are kept, so even a rewrite of the saved copy with different contents would be
    // noticed.
    const std::string savedBefore = test::readFile(saved("zlmr_strings_it.json"));

    // The first refresh counts as one event and each case adds exactly one more, so the six cases
    // bring the total to seven.
    std::size_t expectedEvents = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The failure message is the same in each case, so only lines logged after this mark may
        // count; otherwise the first case would satisfy the check for those that follow.
        const std::size_t mark = fixture->host().logLines().size();
        serve("lang=it", c.reply);
        // The status has to be set before the start and stay until the failure is reported,
        // because the call itself happens only after the delay.
        if (c.offline)
            platform::Reachability::setSimulatedStatus(platform::Reachability::Status::NotReachable);
        ZMTextManager::setDefaultTextDictionary("it");
        ASSERT_TRUE(waitForEvents(++expectedEvents));
        platform::Reachability::setSimulatedStatus(std::nullopt);
        EXPECT_EQ(delegate->events.back(), "failed");
        EXPECT_EQ(ZMTextManager::stringForKey("Connexion en cours"), "Connessione…");
        EXPECT_EQ(ZMTextManager::numberOfKeys(), 1);
        EXPECT_EQ(test::readFile(saved("zlmr_strings_it.json")), savedBefore);
        EXPECT_TRUE(
            fixture->host().loggedSince(mark, "Impossible de charger le fichier récupéré du serveur"));
    }
}

// A second start does not cancel the refresh of the first. The language belongs to the start that
// scheduled the call, but the file name is read when the answer is saved, so both answers go to
// the Spanish file and the later one overwrites the earlier.
TEST_F(ZMTextManagerRefreshTest, TwoStartsWithinTheDelayRefreshTwiceUnderTheNameOfTheMoment) {
    serveJson("lang=en", R"({"k": "en"})");
    serveJson("lang=es", R"({"k": "es"})");

    ZMTextManager::setDefaultTextDictionary("en");
    // Only 0.1 passes, which is less than the delay, so the first refresh is still pending when
    // the second start changes the file name.
    platform::RunLoop::main().runFor(0.1);
    ZMTextManager::setDefaultTextDictionary("es");
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"finished", "finished"}));

    const auto requests = textRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "lang=en");
    EXPECT_EQ(requests[1].query, "lang=es");
    // Both answers came while the name was that of the second start.
    EXPECT_FALSE(fs::exists(saved("zlmr_strings_en.json")));
    EXPECT_EQ(test::plistAsSortedJson(saved("zlmr_strings_es.json")), "{\"k\": \"es\"}\n");
    EXPECT_EQ(ZMTextManager::stringForKey("k"), "es");
}

}  // namespace
}  // namespace zelmora
