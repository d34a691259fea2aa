// The rating prompt against a local HTTPS server answering the legacy "getnote" action with Base64 texts, as
// the service does: when the prompt shows, what each button does, and the counter and decision left in the
// user defaults, read back with Python's plistlib.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/ServiceFixture.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/engagement/ZMGetNoteManager.h"
#include "zelmora/platform/AlertView.h"
#include "zelmora/platform/Application.h"
#include "zelmora/platform/Device.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/Log.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/platform/UserDefaults.h"
#include "zelmora/service/ZMBase64.h"

namespace zelmora {
namespace {

using test::RecordedRequest;
using test::Reply;

// Looked for as plain text in the query, so the padding must arrive as "==": a percent-encoded
// "%3D%3D" would not match and the server would answer 404.
constexpr const char* kGetnoteAction = "action=Z2V0bm90ZQ==";  // Base64 of "getnote"
// Button indexes, in the order of the titles the prompt is built with. Index 0 is also the cancel
// button, so a dismissal in code and a tap on "Plus tard" carry the same index.
constexpr std::int64_t kLater = 0;
constexpr std::int64_t kRate = 1;
constexpr std::int64_t kNever = 2;

// Every text, and with encodeNumbers every number too, in Base64, as the legacy interface sends them.
Value legacyEncoded(const Value& value, bool encodeNumbers) {
    // A number is encoded through its text form, so the text "1" and the number 1 both leave as
    // "MQ==".
    if (value.isText() || (encodeNumbers && value.isNumber()))
        return Value(ZMBase64::encodeStringToB64(value.textValue()));
    // Keys stay in clear and only the elements are encoded, at every depth of nested dictionaries.
    if (const Dictionary* dict = value.asDictionary()) {
        Dictionary encoded;
        for (const auto& [key, element] : *dict)
            encoded.set(key, legacyEncoded(element, encodeNumbers));
        return Value(std::move(encoded));
    }
    // Null and lists pass through unchanged, texts inside a list included, and so do numbers when
    // encodeNumbers is false.
    return value;
}

// A null firstTime or frequency leaves the key out altogether instead of sending it as null, which
// is how the cases without one of them are made.
Dictionary ratingConf(Value firstTime, Value frequency, Value isActive = Value("1")) {
    Dictionary conf{{"isActive", std::move(isActive)},
                    {"txtNote", "Vous aimez l'appli ?"},
                    {"txtBtnNoterPlusTard", "Plus tard"},
                    {"txtBtnNoter", "Noter"},
                    {"txtBtnNoterJamais", "Jamais"},
                    {"urlNote", "https://store.example/app/old"},
                    {"urlNoteiOS7", "https://store.example/app/new"}};
    if (!firstTime.isNull())
        conf.set("firstTime", std::move(firstTime));
    if (!frequency.isNull())
        conf.set("frequency", std::move(frequency));
    return conf;
}

// The two keys of the preferences file, as Python's plistlib reads them: "absent" or the value's repr.
struct StoredDefaults {
    // Python's repr keeps integers and reals apart: an integer 7 reads "7", while a real reads
    // "1.0". Comparing the texts therefore checks the stored type too.
    std::string counter;
    std::string decision;
};

// Each test sets an answer with serve(), runs fetches that go through the local server, then
// checks three places: the alert on screen, the URLs caught in opened and the preferences file on
// disk. Cases that share one test also share the component, the defaults and the screen, so they
// call resetState() first where a leftover counter, decision or prompt would change the result.
class ZMGetNoteManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture = std::make_unique<test::ServiceFixture>();
        fixture->server().setHandler([this](const RecordedRequest& request) {
            // A request of any other form gets a 404 with an empty object, so a wrongly built call
            // cannot bring up the prompt by accident.
            if (request.path != "/" || request.query.find(kGetnoteAction) == std::string::npos)
                return Reply::text(404, "{}", "application/json");
            // The reply is copied out under the lock because a test can replace it between
            // fetches.
            std::lock_guard lock(mutex);
            return reply;
        });
        platform::Application::shared().setOpenURLObserver(
            [this](const std::string& url) { opened.push_back(url); });
        test::facadeWithoutConfigurationFetch();
    }

    // The application object is shared and outlives the test, while the observer holds this
    // fixture's address. Left in place, it would write to a destroyed vector at the next opened
    // URL.
    void TearDown() override { platform::Application::shared().setOpenURLObserver(nullptr); }

    // Encodes the configuration as the service would and makes it the answer to every later
    // getnote call until the next serve().
    void serve(const Dictionary& conf, bool encodeNumbers = true) {
        serveReply(Reply::text(200, platform::encodeJson(legacyEncoded(Value(conf), encodeNumbers)).value(),
                               "application/json"));
    }
    void serveReply(Reply next) {
        std::lock_guard lock(mutex);
        reply = std::move(next);
    }

    static std::filesystem::path journal() {
        return std::filesystem::path(ZMWSManager::documentsDirectoryForZMWSFinished()) / "ZMWSFinished.plist";
    }

    // One host fetch, run until its answer has been handled: the call's journal record is written on the main
    // loop just before the component hears of the outcome, in the same step.
    void fetch() {
        // The record's return marks the end of this call, so the one left by the previous fetch
        // has to go first. Otherwise the wait would succeed at once and the checks would run
        // before the answer was handled.
        std::filesystem::remove(journal());
        ZMGetNoteManager::doYourJob();
        ASSERT_TRUE(fixture->runUntil([] { return std::filesystem::exists(journal()); }));
    }

    // Fetches and answers whether a new prompt came on screen.
    bool fetchShowsPrompt() {
        // Held as an owning copy, so the old alert stays alive and a new one cannot get the same
        // address. Comparing the pointers then tells a new prompt from an old one that is merely
        // still visible, which does not count.
        const auto before = manager()->alert();
        fetch();
        const auto& after = manager()->alert();
        return after != before && after && after->isVisible();
    }

    static const std::shared_ptr<ZMGetNoteManager>& manager() { return ZMGetNoteManager::sharedInstance(); }

    // The component reads its host configuration here; rewriting the file changes the fallback
    // texts for the next fetch.
    std::filesystem::path resourceConfiguration() const {
        return fixture->host().bundle() / "ZelmoraResources.bundle" / "ZMConfig.plist";
    }
    // Entry 1 of the host configuration: the prompt's texts when the configuration has no "txtNote".
    static Value hostRatingTexts() {
        return Value(Dictionary{{"QUESTION_VOTE", "Une note ?"},
                                {"ANNULER_VOTE", "Pas maintenant"},
                                {"VOTER_VOTE", "Oui"},
                                {"NE_PAS_VOTER_VOTE", "Non merci"}});
    }

    // An empty optional leaves its key absent, which differs from storing 0 or 0.0. The keys are
    // removed even when a value follows, so nothing from the previous case remains.
    static void resetState(std::optional<std::int64_t> counter, std::optional<double> decision) {
        auto& defaults = platform::UserDefaults::standard();
        defaults.remove(ZMGetNoteManager::kCounterKey);
        defaults.remove(ZMGetNoteManager::kDecisionKey);
        if (counter)
            defaults.set(ZMGetNoteManager::kCounterKey, Value(*counter));
        if (decision)
            defaults.set(ZMGetNoteManager::kDecisionKey, Value(*decision));
        // A prompt left open by the previous case would be counted among the visible ones or take
        // a tap meant for the new one. Dismissing it in code is not a tap, so no decision is
        // stored.
        for (const auto& alert : platform::AlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    }

    // Writes the pending defaults to disk and reads them in another process, so the checks cover
    // what really reached the file and not just the values in memory. A file that does not exist
    // gives "absent" for both keys.
    static StoredDefaults storedDefaults() {
        auto& defaults = platform::UserDefaults::standard();
        EXPECT_TRUE(defaults.synchronize());
        const std::string out = test::runCommand(
            "python3 -c 'import os,plistlib,sys; p=sys.argv[1]; "
            "d=plistlib.load(open(p,\"rb\")) if os.path.exists(p) else {}; "
            "r=lambda k: repr(d[k]) if k in d else \"absent\"; print(r(\"AVoterZELMORA\")); "
            "print(r(\"timestampVoteOK\"))' '" +
            defaults.filePath().string() + "'");
        // Output without any line break means the script failed. "unreadable" keeps that apart
        // from "absent", so a failed read cannot pass for a missing key.
        const auto newline = out.find('\n');
        if (newline == std::string::npos)
            return {"unreadable", "unreadable"};
        // For "7\nabsent\n" the breaks are at 1 and 8: the counter is the first character and the
        // decision has 8 - 1 - 1 = 6 characters from position 2. Without the final break the
        // length is huge and substr stops at the end of the text.
        return {out.substr(0, newline), out.substr(newline + 1, out.find('\n', newline + 1) - newline - 1)};
    }

    // Guards reply, which the server's handler reads and the test replaces.
    std::mutex mutex;
    Reply reply = Reply::text(200, "{}", "application/json");
    std::vector<std::string> opened;
    // Last, so that its server stops before the state its handler reads goes.
    std::unique_ptr<test::ServiceFixture> fixture;
};

TEST_F(ZMGetNoteManagerTest, HostFetchAsksForGetnoteAndShowsTheDecodedPrompt) {
    // With a first time of 0 and no counter stored yet, the very first fetch is due.
    serve(ratingConf(0, 0));
    ASSERT_TRUE(fetchShowsPrompt());

    const auto requests = fixture->server().requests();
    // Exactly one request also proves that setting up the facade made no call of its own.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].host, "testapp.zelmora.test");
    EXPECT_EQ(requests[0].path, "/");
    EXPECT_NE(requests[0].query.find("&action=Z2V0bm90ZQ=="), std::string::npos);
    EXPECT_EQ(requests[0].query.find("&md5="), std::string::npos);
    // The answer cache is off for this call: nothing is kept.
    EXPECT_FALSE(std::filesystem::exists(fixture->host().library() / "ZMWSSaved") &&
                 !std::filesystem::is_empty(fixture->host().library() / "ZMWSSaved"));

    const auto& alert = manager()->alert();
    EXPECT_EQ(alert->title(), "Information");
    EXPECT_EQ(alert->message(), "Vous aimez l'appli ?");
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Plus tard", "Noter", "Jamais"}));
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    // The component keeps the configuration decoded: the page is readable here although it was
    // sent in Base64.
    EXPECT_EQ(manager()->getNoteDict().find("urlNote")->textValue(), "https://store.example/app/old");

    const StoredDefaults stored = storedDefaults();
    // The counter goes up when the configuration is handled, before any button is tapped; showing
    // the prompt alone stores no decision.
    EXPECT_EQ(stored.counter, "1");
    EXPECT_EQ(stored.decision, "absent");
}

// The expected rule: with n the counter before the fetch, the prompt is due when n equals the
// first time, and after that whenever n minus the first time is a multiple of a positive
// frequency. Zero, negative or absent frequencies give a single prompt, and an absent first time
// counts as 0. Fetches made while the prompt is inactive or already decided still raise the
// counter.
TEST_F(ZMGetNoteManagerTest, PromptShowsAtTheFirstTimeThenEveryFrequency) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        Dictionary conf;
        bool encodeNumbers;
        std::optional<std::int64_t> counter;
        // Either kind of decision silences the prompt: the 1.0 left by "never" or the time left by
        // rating.
        std::optional<double> decision;
        int fetches;
        // Fetch numbers, not counter values. In "counter carried over" the counter starts at 3, so
        // fetches 0 to 3 see 3, 4, 5 and 6; with a first time of 4 and a frequency of 2 the prompt
        // shows at fetches 1 and 3, and 7 is stored.
        std::vector<int> shownAt;  // fetch numbers, from 0
        std::string storedCounter;
    };
    // The last row tests the limits: the top counter minus the lowest 32-bit first time does not
    // fit in 64 bits, yet both fetches must prompt. The counter goes from kMax - 1 to kMax on the
    // first fetch and must stay there on the second instead of wrapping. In "lenient texts", " 1x"
    // reads as 1 and "2 fois" as 2.
    const Case cases[] = {
        {"first 0, every 3", ratingConf(0, 3), true, {}, {}, 7, {0, 3, 6}, "7"},
        {"first 2, frequency 0", ratingConf(2, 0), true, {}, {}, 5, {2}, "5"},
        {"first 2, no frequency", ratingConf(2, Value()), true, {}, {}, 5, {2}, "5"},
        {"negative frequency", ratingConf(1, -2), true, {}, {}, 5, {1}, "5"},
        {"no first time", ratingConf(Value(), 2), true, {}, {}, 5, {0, 2, 4}, "5"},
        {"inactive", ratingConf(0, 1, Value("0")), true, {}, {}, 3, {}, "3"},
        {"lenient texts", ratingConf(" 1x", "2 fois", "Yes"), true, {}, {}, 5, {1, 3}, "5"},
        {"plain JSON numbers", ratingConf(1, 1, true), false, {}, {}, 3, {1, 2}, "3"},
        {"never chosen before", ratingConf(0, 1), true, {}, 1.0, 3, {}, "3"},
        {"rated before", ratingConf(0, 1), true, {}, 1.7e9, 3, {}, "3"},
        {"counter carried over", ratingConf(4, 2), true, 3, {}, 4, {1, 3}, "7"},
        {"counter at the top",
         ratingConf(std::numeric_limits<std::int32_t>::min(), 1),
         true,
         kMax - 1,
         {},
         2,
         {0, 1},
         std::to_string(kMax)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetState(c.counter, c.decision);
        serve(c.conf, c.encodeNumbers);
        std::vector<int> shown;
        for (int i = 0; i < c.fetches; ++i) {
            if (fetchShowsPrompt())
                shown.push_back(i);
        }
        EXPECT_EQ(shown, c.shownAt);
        const StoredDefaults stored = storedDefaults();
        EXPECT_EQ(stored.counter, c.storedCounter);
        // Open prompts are replaced by later ones in these runs, and that must not count as an
        // answer. Cases that began with a decision are checked only through the silence of the
        // prompt.
        if (!c.decision) {
            EXPECT_EQ(stored.decision, "absent");
        }
    }
}

TEST_F(ZMGetNoteManagerTest, EachButtonStoresItsDecisionAndOpensItsPage) {
    enum class Decision { None, Never, Now };
    struct Case {
        const char* name;
        std::string systemVersion;
        std::int64_t button;
        bool withModernUrl;
        std::string oldUrl;
        // Empty when no page may be opened.
        std::optional<std::string> expectOpened;
        Decision decision;
    };
    const std::string oldUrl = "https://store.example/app/old";
    const std::string newUrl = "https://store.example/app/new";
    // The newer page is used from system version 7 on, and only if the configuration has it;
    // otherwise the old one serves. The last row shows that rating is recorded even when its page
    // cannot be opened.
    const Case cases[] = {
        {"later", "8.4", kLater, true, oldUrl, {}, Decision::None},
        {"never", "8.4", kNever, true, oldUrl, {}, Decision::Never},
        {"rate on 6.1", "6.1", kRate, true, oldUrl, oldUrl, Decision::Now},
        {"rate on 8.0", "8.0", kRate, true, oldUrl, newUrl, Decision::Now},
        {"rate on 8.0 without the newer page", "8.0", kRate, false, oldUrl, oldUrl, Decision::Now},
        {"rate on 7.0.1", "7.0.1", kRate, true, oldUrl, newUrl, Decision::Now},
        {"rate with a page that is no URL", "6.1", kRate, true, "pas une adresse", {}, Decision::Now},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetState({}, {});
        opened.clear();
        // Starts from the current profile, so only the system version changes.
        platform::DeviceProfile profile = platform::Device::profile();
        profile.systemVersion = c.systemVersion;
        platform::Device::setProfile(profile);
        Dictionary conf = ratingConf(0, 1);
        conf.set("urlNote", c.oldUrl);
        if (!c.withModernUrl)
            conf.erase("urlNoteiOS7");
        serve(conf);
        ASSERT_TRUE(fetchShowsPrompt());

        // The times taken on both sides of the tap bound the moment the component can have stored.
        const double before =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        ASSERT_TRUE(platform::AlertView::tapButtonOfTopmost(static_cast<int>(c.button)));
        const double after =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        EXPECT_TRUE(platform::AlertView::visibleAlerts().empty());
        if (c.expectOpened) {
            EXPECT_EQ(opened, std::vector<std::string>{*c.expectOpened});
        } else {
            EXPECT_TRUE(opened.empty());
        }

        const StoredDefaults stored = storedDefaults();
        EXPECT_EQ(stored.counter, "1");
        switch (c.decision) {
            case Decision::None:
                EXPECT_EQ(stored.decision, "absent");
                break;
            case Decision::Never:
                // The real 1.0, not an integer 1: the same marker that the seeded "never chosen
                // before" case uses.
                EXPECT_EQ(stored.decision, "1.0");
                break;
            case Decision::Now: {
                // Kept in single precision, whose step at today's times is 128 s.
                const double seconds = std::stod(stored.decision);
                // Between 2^30 and 2^31 seconds a float has steps of 2^7 = 128. Rounding to the
                // nearest moves the time by at most 64 s either way, so this margin covers it.
                EXPECT_GE(seconds, before - 128);
                EXPECT_LE(seconds, after + 128);
                break;
            }
        }
        // The next due configuration asks again only when the user put it off.
        EXPECT_EQ(fetchShowsPrompt(), c.decision == Decision::None);
    }
}

TEST_F(ZMGetNoteManagerTest, WithoutTxtNoteTheHostConfigurationGivesTheTexts) {
    const auto resource = resourceConfiguration();
    // The default first entry is kept in every case, so only entry 1 varies.
    const Value entry0 = test::HostFixture::defaultHostConfiguration()[0];
    const Value hostTexts = hostRatingTexts();
    struct Case {
        const char* name;
        Value configuration;
        bool shows;
    };
    // The host texts are taken all together or not at all: with a single button text missing, no
    // prompt shows.
    const Case cases[] = {
        {"entry 1 with the texts", Value(Array{entry0, hostTexts, Value(Array{})}), true},
        {"no entry 1", Value(Array{entry0}), false},
        {"entry 1 not a dictionary", Value(Array{entry0, Value("Une note ?")}), false},
        {"entry 1 lacking a button", Value(Array{entry0, Value(Dictionary{{"QUESTION_VOTE", "Une note ?"}})}),
         false},
    };
    // The configuration's own button texts are not used without "txtNote".
    Dictionary conf = ratingConf(0, 1);
    conf.erase("txtNote");
    serve(conf);
    // With a first time of 0 and a frequency of 1 every counter value is due, so a prompt that
    // stays away can only be due to the texts.
    std::int64_t counter = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetState(counter, {});
        // Written before each fetch, which must see the new contents: the first case shows a
        // prompt and the following ones do not.
        ASSERT_TRUE(platform::writePropertyListFile(resource, c.configuration));
        EXPECT_EQ(fetchShowsPrompt(), c.shows);
        if (c.shows) {
            const auto& alert = manager()->alert();
            EXPECT_EQ(alert->message(), "Une note ?");
            EXPECT_EQ(alert->buttonTitles(),
                      (std::vector<std::string>{"Pas maintenant", "Oui", "Non merci"}));
        }
        // The fetch counts even when no prompt could be built: the case starting at 2 stores 3.
        ++counter;
        EXPECT_EQ(storedDefaults().counter, std::to_string(counter));
    }
}

// "txtNote" counts by its presence: present with a null value, the configuration still gives the texts.
TEST_F(ZMGetNoteManagerTest, ATxtNoteHeldAsNullStillTakesTheConfigurationTexts) {
    const auto resource = resourceConfiguration();
    const Value entry0 = test::HostFixture::defaultHostConfiguration()[0];
    const Value hostTexts = hostRatingTexts();
    // Usable host texts are in place, so a wrong fallback would show up as "Une note ?" instead of
    // an empty message.
    ASSERT_TRUE(platform::writePropertyListFile(resource, Value(Array{entry0, hostTexts})));
    Dictionary conf = ratingConf(0, 1);
    // Null passes the encoder unchanged and reaches the component as a JSON null, with the key
    // still present.
    conf.set("txtNote", Value());
    serve(conf);
    resetState(0, {});
    ASSERT_TRUE(fetchShowsPrompt());
    const auto& alert = manager()->alert();
    EXPECT_EQ(alert->message(), "");
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Plus tard", "Noter", "Jamais"}));
}

TEST_F(ZMGetNoteManagerTest, ANewDuePromptReplacesTheOpenOne) {
    // One pair per change on screen: whether the alert appeared or left, and the button index,
    // which is -1 on appearing.
    std::vector<std::pair<bool, int>> screenEvents;
    platform::AlertView::setObserver(
        [&](const platform::AlertView&, bool shown, int index) { screenEvents.emplace_back(shown, index); });
    serve(ratingConf(0, 1));
    ASSERT_TRUE(fetchShowsPrompt());
    // An owning copy, needed to question the first alert after the component has replaced it.
    const auto first = manager()->alert();
    ASSERT_TRUE(fetchShowsPrompt());
    // The observer refers to the local list above, so it must be gone before this test returns.
    platform::AlertView::setObserver(nullptr);

    EXPECT_FALSE(first->isVisible());
    const auto visible = platform::AlertView::visibleAlerts();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0], manager()->alert());
    // The old one left through its cancel button, without a tap reaching the component.
    EXPECT_EQ(screenEvents, (std::vector<std::pair<bool, int>>{{true, -1}, {false, 0}, {true, -1}}));
    EXPECT_EQ(storedDefaults().decision, "absent");
}

TEST_F(ZMGetNoteManagerTest, AnEmptyAnswerKeepsTheCounterButForgetsThePages) {
    serve(ratingConf(0, 1));
    ASSERT_TRUE(fetchShowsPrompt());
    // An empty object is a valid answer, unlike those of the failure test: it replaces the stored
    // pages but neither counts nor touches the open prompt.
    serve(Dictionary{});
    EXPECT_FALSE(fetchShowsPrompt());
    EXPECT_TRUE(manager()->getNoteDict().empty());
    EXPECT_TRUE(manager()->alert()->isVisible());

    // The pages are looked up at the tap, not when the prompt appears. The prompt still open finds
    // none and opens nothing, yet the decision is stored.
    ASSERT_TRUE(platform::AlertView::tapButtonOfTopmost(static_cast<int>(kRate)));
    EXPECT_TRUE(opened.empty());
    const StoredDefaults stored = storedDefaults();
    EXPECT_EQ(stored.counter, "1");
    EXPECT_NE(stored.decision, "absent");
}

TEST_F(ZMGetNoteManagerTest, FailedOrUnusableAnswersChangeNothing) {
    Reply dropped;
    dropped.dropConnection = true;
    const std::string goodAnswer = platform::encodeJson(legacyEncoded(Value(ratingConf(0, 1)), true)).value();
    struct Case {
        const char* name;
        Reply reply;
    };
    // Three kinds of failure: a bad status, which counts even with a perfect body, a lost
    // connection, and bodies that give no dictionary. The last body is well-formed JSON, refused
    // for its 600 levels of nesting.
    const Case cases[] = {
        {"server error with a good body", Reply::text(500, goodAnswer, "application/json")},
        {"connection dropped", dropped},
        {"a list", Reply::text(200, "[\"MQ==\"]", "application/json")},
        {"a text", Reply::text(200, "\"MQ==\"", "application/json")},
        {"not JSON", Reply::text(200, "isActive=1", "text/plain")},
        {"nested too deep",
         Reply::text(200, std::string(600, '[') + std::string(600, ']'), "application/json")},
    };
    // Set beforehand so that a failed answer wiping the pages would be noticed.
    manager()->setGetNoteDict(Dictionary{{"urlNote", "https://store.example/kept"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveReply(c.reply);
        EXPECT_FALSE(fetchShowsPrompt());
        EXPECT_TRUE(platform::AlertView::visibleAlerts().empty());
        EXPECT_EQ(manager()->getNoteDict().find("urlNote")->textValue(), "https://store.example/kept");
    }
    // Read once after all the cases: a single counted failure would have created the key.
    const StoredDefaults stored = storedDefaults();
    EXPECT_EQ(stored.counter, "absent");
    EXPECT_EQ(stored.decision, "absent");
}

TEST_F(ZMGetNoteManagerTest, TheFacadeHandOverIsHandledAtOnceWithoutACall) {
    // A value that is no dictionary is dropped without counting, which is why the counter at the
    // end is 1 and not 2.
    ZMGetNoteManager::doYourJobWith(Value("not a dictionary"));
    EXPECT_TRUE(platform::AlertView::visibleAlerts().empty());
    // The values are handed over in clear, without the Base64 of the service. The prompt is
    // checked with no run of the main loop in between, so it must appear within the call itself.
    ZMGetNoteManager::doYourJobWith(Value(ratingConf(0, 0)));
    ASSERT_EQ(platform::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(platform::AlertView::visibleAlerts()[0]->message(), "Vous aimez l'appli ?");
    EXPECT_EQ(fixture->server().requestCount(), 0u);
    EXPECT_EQ(storedDefaults().counter, "1");
}

TEST_F(ZMGetNoteManagerTest, CreationIsLoggedAtTheLightLevel) {
    // The flag has to be up before the instance is asked for, since the line is written on
    // creation. It is global, so it is lowered again for the tests that follow.
    myDebugLight = true;
    manager();
    myDebugLight = false;
    EXPECT_TRUE(fixture->host().logged("ZMGetNoteManager::init Init ZMGetNoteManager"));
}

}  // namespace
}  // namespace zelmora
