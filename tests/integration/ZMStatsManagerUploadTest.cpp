// The statistics upload against the local HTTPS server: the request on the wire ("data" and "last_requests"),
// what a confirming answer clears and what other answers leave, entries recorded while an upload is in
// flight, the background session it goes through, and the cases where nothing is sent.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>

#include "support/IndependentReaders.h"
#include "support/ServiceFixture.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/platform/BackgroundSession.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/platform/RequestArchive.h"
#include "zelmora/platform/UserDefaults.h"
#include "zelmora/telemetry/ZMStatsManager.h"

namespace zelmora {
namespace {

using platform::BackgroundSession;
using platform::UserDefaults;
using test::RecordedRequest;
using test::Reply;

constexpr const char* kStatPath = "/v4/sdk/stat/";
constexpr const char* kSessionIdentifier = "com.zelmora.testapp.stat";

// Text that does not decode turns into a default Value instead of an empty optional, so callers
// can index the result at once. They check the counts first, which is where a body that was not
// JSON shows up.
Value json(const Value& text) {
    return platform::decodeJson(text.textValue()).value_or(Value());
}

Value stored(const char* key) {
    return UserDefaults::standard().object(key);
}

class ZMStatsManagerUploadTest : public ::testing::Test {
  protected:
    // The system version has to be in the options before the host is built, because the fixture
    // member is constructed from them in the initializer list; setting it in the constructor body
    // would be too late.
    static test::HostFixture::Options options(std::string systemVersion) {
        test::HostFixture::Options options;
        options.systemVersion = std::move(systemVersion);
        return options;
    }

    // The default argument makes this the default constructor that the test framework needs, and
    // the older-system class passes its own version through it. The version decides which form of
    // background session configuration an upload gets.
    explicit ZMStatsManagerUploadTest(std::string systemVersion = "8.4")
        : fixture(options(std::move(systemVersion))) {
        // The answer is read at the moment a request arrives, so setAnswer applies to uploads sent
        // after it without installing a new handler. Paths other than the statistics one get a 404
        // and so cannot be mistaken for a confirmed upload.
        fixture.server().setHandler([this](const RecordedRequest& request) {
            if (request.path == kStatPath)
                return Reply::text(200, answer());
            return Reply::text(404, "");
        });
        test::facadeWithoutConfigurationFetch();
        // The facade may open a session itself: each test starts from none.
        UserDefaults::standard().remove(ZMStatsManager::kSessionStartKey);
    }

    // Sends and waits until the upload's answer has been handled.
    void upload() {
        // The mark must be taken before the upload starts, since the wait concerns transfers begun
        // after it. When nothing was sent, the wait still succeeds, which
        // NothingIsSentWithoutASession relies on. A failed wait ends only this helper: a fatal
        // assertion returns from the function it stands in, and the calling test goes on.
        const std::uint64_t mark = BackgroundSession::lastTaskIdentifier();
        ZMStatsManager::appEnterBackground();
        ASSERT_TRUE(BackgroundSession::waitForTransfers(mark, 10));
    }

    // Requests to other paths are left out, so a call the facade makes for its own reasons does
    // not disturb the counts in the tests.
    std::vector<RecordedRequest> statRequests() const {
        std::vector<RecordedRequest> found;
        for (auto& request : fixture.server().requests()) {
            if (request.path == kStatPath)
                found.push_back(request);
        }
        return found;
    }

    // Writes by hand a journal holding one finished call, in the place where the upload looks for
    // it. The response code is stored as text, and it comes back as the text "200" under
    // "status_code" in the "last_requests" field.
    void writeJournal() {
        platform::UrlRequest request("https://sdk-testapp.zelmora.test/v4/sdk/poll/");
        const Value journal(Array{Value(Dictionary{{"request", Value(platform::archiveRequest(request))},
                                                   {"result", "{\"ok\":1}"},
                                                   {"responseCode", "200"},
                                                   {"timestamp_end", "1700000000.000000"}})});
        const auto path = fixture.host().library() / "ZMWSFinished" / "ZMWSFinished.plist";
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(platform::writePropertyListFile(path, journal));
    }

    std::string answer() const {
        // The server calls the handler while the test thread may be changing the answer, so both
        // sides take the lock, and the text is copied out while it is held.
        std::lock_guard lock(answerMutex_);
        return answer_;
    }
    void setAnswer(std::string answer) {
        std::lock_guard lock(answerMutex_);
        answer_ = std::move(answer);
    }

  private:
    mutable std::mutex answerMutex_;
    std::string answer_ = "true";

  protected:
    // Last, so that its server stops before the state its handler reads goes.
    mutable test::ServiceFixture fixture;
};

// Follows two uploads in a row. The first carries one session pair, two actions and the journal;
// the second shows what the confirmation left behind, which is the session start and nothing else
// to send.
TEST_F(ZMStatsManagerUploadTest, UploadCarriesDataAndJournalAndIsClearedWhenConfirmed) {
    writeJournal();
    ZMStatsManager::newSession();
    ZMStatsManager::registerActionInZelmora("first");
    ZMStatsManager::registerActionInZelmora("second");
    upload();

    const auto requests = statRequests();
    ASSERT_EQ(requests.size(), 1U);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, kStatPath);
    EXPECT_EQ(request.host, "sdk-testapp.zelmora.test");
    ASSERT_NE(request.header("Content-Type"), nullptr);
    EXPECT_EQ(*request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_NE(request.header("X-ZM-DeviceUID"), nullptr);

    const Value fields = test::formFields(request.body);
    ASSERT_EQ(fields.count(), 2U) << request.body;
    // The "data" field is itself JSON: an array whose first element holds the session pairs under
    // "open" and whose second holds the actions under "event". An action is an array with its name
    // at index 1, and the actions keep the order in which they were registered.
    const Value data = json(fields["data"]);
    ASSERT_EQ(data[0]["open"].count(), 1U);
    ASSERT_EQ(data[1]["event"].count(), 2U);
    EXPECT_EQ(data[1]["event"][0][1], Value("first"));
    EXPECT_EQ(data[1]["event"][1][1], Value("second"));
    const Value lastRequests = json(fields["last_requests"]);
    ASSERT_EQ(lastRequests.count(), 1U);
    EXPECT_EQ(lastRequests[0]["status_code"], Value("200"));

    // Confirmed: both lists end empty; the session start stays.
    EXPECT_EQ(stored(ZMStatsManager::kSessionsKey), Value(Array{}));
    EXPECT_EQ(stored(ZMStatsManager::kActionsKey), Value(Array{}));
    EXPECT_TRUE(stored(ZMStatsManager::kSessionStartKey).isDate());

    // The next upload carries only the new closing pair, through the same session.
    auto session = BackgroundSession::existing(kSessionIdentifier);
    ASSERT_NE(session, nullptr);
    // No new session is opened here. The start kept from the first upload is enough for going to
    // the background to close a second pair, so "open" has one entry again, while "event" is
    // present but empty.
    upload();
    ASSERT_EQ(statRequests().size(), 2U);
    const Value next = json(test::formFields(statRequests()[1].body)["data"]);
    EXPECT_EQ(next[0]["open"].count(), 1U);
    EXPECT_EQ(next[1]["event"], Value(Array{}));
    // Comparing the pointers shows that the second upload reused the session object and did not
    // create another under the same identifier.
    EXPECT_EQ(BackgroundSession::existing(kSessionIdentifier), session);
}

TEST_F(ZMStatsManagerUploadTest, AnswersThatAreNotTrueLeaveEverything) {
    struct Case {
        const char* answer;
        bool confirms;
    };
    // The answer is read as a loose truth value, not compared with "true": "  +007" confirms
    // because a non-zero digit follows the blanks, the sign and the zeros, while "0", an empty
    // body and a JSON error do not.
    const Case cases[] = {{"true", true},   {"1", true},  {"YES", true}, {"  +007", true},
                          {"false", false}, {"0", false}, {"", false},   {"{\"error\":\"refused\"}", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Refused answers leave their entries in the defaults, so without this removal the next
        // case would start with old ones: after "false", the case "0" would find two sessions and
        // two actions instead of one.
        UserDefaults::standard().remove(ZMStatsManager::kSessionsKey);
        UserDefaults::standard().remove(ZMStatsManager::kActionsKey);
        ZMStatsManager::newSession();
        ZMStatsManager::registerActionInZelmora("tap");
        setAnswer(c.answer);
        upload();
        EXPECT_EQ(stored(ZMStatsManager::kSessionsKey).count(), c.confirms ? 0U : 1U);
        EXPECT_EQ(stored(ZMStatsManager::kActionsKey).count(), c.confirms ? 0U : 1U);
    }
}

// Holds the server's answer back while new entries are recorded, to show that a confirmation
// removes the entries that were sent and not whatever the lists hold when it arrives.
TEST_F(ZMStatsManagerUploadTest, EntriesAddedWhileTheUploadIsInFlightStay) {
    std::promise<void> release;
    // A shared future can be copied into the handler, which a plain one cannot. If an assertion
    // leaves the test early, destroying the promise also makes the future ready, so the handler
    // does not stay blocked.
    std::shared_future<void> released = release.get_future().share();
    fixture.server().setHandler([released](const RecordedRequest&) {
        released.wait();
        return Reply::text(200, "true");
    });
    ZMStatsManager::newSession();
    ZMStatsManager::registerActionInZelmora("sent");
    const std::uint64_t mark = BackgroundSession::lastTaskIdentifier();
    ZMStatsManager::appEnterBackground();
    // Once the server has the request, its body is fixed, so what is recorded from here on cannot
    // be part of this upload. The handler is still waiting, so the confirmation cannot come too
    // soon either.
    ASSERT_TRUE(fixture.server().waitForRequests(1, 10));

    ZMStatsManager::registerActionInZelmora("late");
    // Asking for the last data closes another pair and stores it. Index 0 is the pair already on
    // its way and index 1 the new one, kept here to be compared with what remains after the
    // answer.
    const Value latePair =
        json(ZMStatsManager::getLastData())[0]["open"][1];  // as a crash report appends one
    release.set_value();
    ASSERT_TRUE(BackgroundSession::waitForTransfers(mark, 10));

    // The actions were "sent" and "late" when the answer came; the first is taken away and "late"
    // moves to index 0. The session list shrinks in the same way from two pairs to the late one.
    const Value actions = stored(ZMStatsManager::kActionsKey);
    ASSERT_EQ(actions.count(), 1U);
    EXPECT_EQ(actions[0][1], Value("late"));
    EXPECT_EQ(stored(ZMStatsManager::kSessionsKey), Value(Array{latePair}));
}

// An action and a journal are both waiting, yet without a session start there is no upload: no
// request goes out, the background session is not even created, and the action stays for a later
// upload.
TEST_F(ZMStatsManagerUploadTest, NothingIsSentWithoutASession) {
    writeJournal();
    ZMStatsManager::registerActionInZelmora("alone");
    upload();
    EXPECT_TRUE(statRequests().empty());
    EXPECT_EQ(BackgroundSession::existing(kSessionIdentifier), nullptr);
    EXPECT_EQ(stored(ZMStatsManager::kActionsKey).count(), 1U);
}

TEST_F(ZMStatsManagerUploadTest, WithoutJournalTheUploadHasNoLastRequests) {
    ZMStatsManager::newSession();
    upload();
    ASSERT_EQ(statRequests().size(), 1U);
    const Value fields = test::formFields(statRequests()[0].body);
    EXPECT_TRUE(fields.contains("data"));
    EXPECT_FALSE(fields.contains("last_requests"));
}

// The default system version, 8.4, gives the current form of configuration, whose own time-out
// stays unset. The next test finds the value on the request instead.
TEST_F(ZMStatsManagerUploadTest, CurrentSystemsSetTheTimeOutOnTheRequest) {
    ZMStatsManager::newSession();
    upload();
    auto session = BackgroundSession::existing(kSessionIdentifier);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->configuration().form, platform::BackgroundSessionConfiguration::Form::Current);
    EXPECT_FALSE(session->configuration().timeoutIntervalForRequest);
}

TEST_F(ZMStatsManagerUploadTest, TheUploadRequestCarriesItsOwnTimeOut) {
    // A session of that identifier made first, with no time-out of its own, shows the request as it goes out.
    auto sent = std::make_shared<test::SentRequestsDelegate>();
    // The upload looks its session up by identifier and uses the one it finds, so this delegate
    // gets to see the request. Had the upload made its own session, the recorded list would be
    // empty and the count below would fail.
    BackgroundSession::create(platform::BackgroundSessionConfiguration::withIdentifier(kSessionIdentifier),
                              sent);
    ZMStatsManager::newSession();
    upload();
    ASSERT_EQ(sent->sent().size(), 1u);
    EXPECT_EQ(sent->sent()[0].timeoutInterval(), 300);
}

class ZMStatsManagerUploadOlderSystemTest : public ZMStatsManagerUploadTest {
  protected:
    // Version 7.1 leads to the legacy form of configuration; the handler and the helpers are those
    // of the base class.
    ZMStatsManagerUploadOlderSystemTest() : ZMStatsManagerUploadTest("7.1") {}
};

// Here the 300 sits on the configuration, where the current form leaves it unset. The emptied
// session list at the end shows that the default answer, "true", confirms an upload through this
// form as well.
TEST_F(ZMStatsManagerUploadOlderSystemTest, OlderSystemsSetTheTimeOutOnTheConfiguration) {
    ZMStatsManager::newSession();
    upload();
    ASSERT_EQ(statRequests().size(), 1U);
    auto session = BackgroundSession::existing(kSessionIdentifier);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->configuration().form, platform::BackgroundSessionConfiguration::Form::Legacy);
    EXPECT_EQ(session->configuration().timeoutIntervalForRequest, std::optional<double>(300));
    EXPECT_EQ(stored(ZMStatsManager::kSessionsKey), Value(Array{}));
}

}  // namespace
}  // namespace zelmora
