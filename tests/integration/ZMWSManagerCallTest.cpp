// One server call end to end: the library on the main run loop against a local HTTPS server trusted through a
// CA made for the test, the service hosts mapped to it through the connection overrides.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "support/ServiceFixture.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/platform/AlertView.h"
#include "zelmora/platform/BackupExclusion.h"
#include "zelmora/platform/HttpSession.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/NetworkActivityIndicator.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/platform/Reachability.h"
#include "zelmora/platform/RunLoop.h"
#include "zelmora/service/AnswerCache.h"
#include "zelmora/service/ZMMD5Addition.h"
#include "zelmora/service/ZMWSManager.h"

namespace zelmora {
namespace {

using test::RecordingDelegate;
using test::Reply;
using test::ServiceFixture;

// Drives service calls through a complete HTTPS exchange and checks what went over the wire, what
// the delegate was told and what was left on disk. A typical test gives the server a handler,
// starts a call, turns the main run loop until the delegate holds enough outcomes, then reads the
// recorded requests or the files under the library folder. One delegate serves all the calls made
// through `sdkCall`, so its outcomes pile up in order of completion. Answers are produced on
// server threads while outcomes are awaited on the test's own thread, so handlers with changing
// state need care.
class ZMWSManagerCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture = std::make_unique<ServiceFixture>();
        test::facadeWithoutConfigurationFetch();
        delegate = std::make_shared<RecordingDelegate>();
    }

    // Builds the call without starting it, so that a test can still set options such as
    // `setForceRetry`, which must come before `start`. The cache switch of the manager is a
    // negative one, hence the inversion: by default a call made here neither reads nor leaves a
    // cached copy.
    std::shared_ptr<ZMWSSDKManager> sdkCall(const std::string& path, bool cacheOn = false) {
        auto call = std::make_shared<ZMWSSDKManager>();
        call->initWithRest(path, delegate, std::nullopt, 1);
        call->setDesactiveCache(!cacheOn);
        return call;
    }

    // The count is a total since the delegate was created or its outcomes last cleared, not the
    // number of new ones: the second call of a test waits for 2. More outcomes than asked also
    // satisfy it, so a test that must rule out extras compares the size afterwards. Callers assert
    // the result before they index `outcomes`.
    bool waitForOutcomes(std::size_t count) {
        return fixture->runUntil([&] { return delegate->outcomes.size() >= count; });
    }

    // Root of what the calls write: cached answers in `ZMWSSaved`, the journal in `ZMWSFinished`
    // and queued requests in `ZMWSWaiting`.
    std::filesystem::path library() { return fixture->host().library(); }

    std::unique_ptr<ServiceFixture> fixture;
    std::shared_ptr<RecordingDelegate> delegate;
};

TEST_F(ZMWSManagerCallTest, GetCarriesTheIdentificationHeadersInOrderOnTheWire) {
    auto call = sdkCall("sdk/poll");
    call->start();
    ASSERT_TRUE(waitForOutcomes(1));
    // Kept in a local so that the reference `wire` taken from it stays valid to the end of the
    // test.
    auto requests = fixture->server().requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& wire = requests[0];
    EXPECT_EQ(wire.method, "GET");
    EXPECT_EQ(wire.host, "sdk-testapp.zelmora.test");
    EXPECT_EQ(wire.target, "/v4/sdk/poll/");
    std::vector<std::string> names;
    for (const auto& [name, value] : wire.headerFields) {
        // Host is checked above through `wire.host`; leaving it out here keeps its position from
        // mattering to the comparison.
        if (name != "Host")
            names.push_back(name);
    }
    // The whole list is compared, so a missing, an additional or a moved header fails the test,
    // not just a wrong name.
    const std::vector<std::string> expected = {"Accept",          "Accept-Charset", "Accept-Language",
                                               "X-ZM-OS",         "X-ZM-DeviceUID", "X-ZM-SDKVersion",
                                               "X-ZM-AppVersion", "X-ZM-Key",       "X-ZM-RealTime",
                                               "X-ZM-Network",    "X-ZM-Screen"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(*wire.header("X-ZM-Key"), "test-app-key-1234");
    EXPECT_EQ(*wire.header("X-ZM-Network"), "wifi");
    EXPECT_EQ(*wire.header("X-ZM-SDKVersion"), "4.2");
    EXPECT_EQ(*wire.header("X-ZM-AppVersion"), "123");
    // The value changes from run to run, so only its form is fixed: one or more digits, with no
    // sign and no decimal point.
    EXPECT_TRUE(std::regex_match(*wire.header("X-ZM-RealTime"), std::regex("[0-9]+")));
}

TEST_F(ZMWSManagerCallTest, ThePathReachesTheWireAsBuilt) {
    // The doubled slash and the dot segments must survive, with just a slash added at the end. A
    // client that resolved dot segments would ask for `/v4/sdk//a/c/` instead. The pointer is gone
    // after this statement, so the call also has to keep itself alive.
    sdkCall("sdk//a/./b/../c")->start();
    ASSERT_TRUE(waitForOutcomes(1));
    ASSERT_EQ(fixture->server().requestCount(), 1u);
    EXPECT_EQ(fixture->server().requests()[0].path, "/v4/sdk//a/./b/../c/");
}

TEST_F(ZMWSManagerCallTest, FormPostIsPercentEncodedWithItsLength) {
    auto call = std::make_shared<ZMWSSDKManager>();
    // The first dictionary becomes the query, the second the form body.
    call->initWithRestAndPost("sdk/devices", delegate, Dictionary{{"a", "1"}, {"b", "x&y"}},
                              Dictionary{{"name", "Zoé & co"}, {"n", 5}}, 2);
    call->setDesactiveCache(true);
    call->start();
    ASSERT_TRUE(waitForOutcomes(1));
    const auto wire = fixture->server().requests().at(0);
    EXPECT_EQ(wire.method, "POST");
    EXPECT_EQ(wire.target, "/v4/sdk/devices/?a=1&b=x&y");
    // The é becomes its two UTF-8 bytes, the space is %20 and not a plus sign, and the ampersand
    // is escaped so that it can't split the field. `name` before `n` also shows that the fields
    // keep the order they were given in, as sorting would put `n` first.
    EXPECT_EQ(wire.body, "name=Zo%C3%A9%20%26%20co&n=5");
    // The length is that of the encoded body, 28 bytes here, and not of the text before escaping.
    EXPECT_EQ(*wire.header("Content-Length"), std::to_string(wire.body.size()));
    EXPECT_EQ(*wire.header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(ZMWSManagerCallTest, MultipartBodyOnTheWire) {
    auto call = std::make_shared<ZMWSManager>();
    call->initWithRestAndPost("upload", delegate, std::nullopt, Dictionary{{"field", "value"}}, 1);
    // Setting a file list is what turns the post into multipart; the ordinary field given above
    // then becomes a part of its own, placed before the file.
    call->setListFiles(Value(Array{Value(
        Dictionary{{"Name", "picture"}, {"FileName", "p.jpg"}, {"Data", Bytes{0xFF, 0xD8, 0x00, 0x01}}})}));
    call->setDesactiveCache(true);
    call->start();
    ASSERT_TRUE(waitForOutcomes(1));
    const auto wire = fixture->server().requests().at(0);
    // The boundary is a constant, so the body can be compared byte for byte. In the body each
    // delimiter has two more hyphens in front of this text, and the last one two more behind it;
    // the header carries the text alone.
    const std::string boundary = "---------------------------14737809831466499882746641449";
    // The picture's bytes are built with an explicit length of 4 because the third is zero: taken
    // as a C string they would stop after two bytes and the expected body would be too short.
    const std::string expected =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nvalue\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"picture\"; filename=\"p.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n" +
        std::string("\xFF\xD8\x00\x01", 4) + "\r\n--" + boundary + "--\r\n";
    // A plain `ZMWSManager` goes to the application host, while the `ZMWSSDKManager` calls built
    // with a path go to the one prefixed with `sdk-`.
    EXPECT_EQ(wire.host, "testapp.zelmora.test");
    EXPECT_EQ(wire.body, expected);
    EXPECT_EQ(*wire.header("Content-Type"), "multipart/form-data; boundary=" + boundary);
}

TEST_F(ZMWSManagerCallTest, LegacyGetAndPostOnTheWire) {
    auto get = std::make_shared<ZMWSSDKManager>();
    // Calls made with an action name have no path of their own: the action and the parameters
    // travel as base64 in the query. `a?` leaves as `YT8=`, its padding sign unescaped.
    get->initWithAction("getnote", delegate, Dictionary{{"p", "a?"}}, 1);
    get->setDesactiveCache(true);
    get->start();
    auto post = std::make_shared<ZMWSManager>();
    post->initWithActionAndPost("vote", delegate, std::nullopt, Dictionary{{"note", 5}}, 1);
    post->setDesactiveCache(true);
    post->start();
    ASSERT_TRUE(waitForOutcomes(2));
    auto requests = fixture->server().requests();
    ASSERT_EQ(requests.size(), 2u);
    // Both calls are under way together and either may reach the server first, so the requests are
    // told apart by method and not by position.
    const auto& wireGet = requests[0].method == "GET" ? requests[0] : requests[1];
    const auto& wirePost = requests[0].method == "GET" ? requests[1] : requests[0];
    const auto& facade = Zelmora::sharedInstance();
    // The part common to both calls. Key and device identifier are taken from the facade, so the
    // test follows whatever values this run has.
    const std::string base =
        "/?key=" + facade->appKey_base64() + "&deviceuid=" + facade->deviceUDID_base64() + "&format=anNvbg==";
    EXPECT_EQ(wireGet.host, "testapp.zelmora.test");
    EXPECT_EQ(wireGet.target, base + "&action=Z2V0bm90ZQ==&p=YT8=");
    // An action call identifies itself in the query, so the key header must be absent; `header`
    // gives null for a field that wasn't sent.
    EXPECT_EQ(wireGet.header("X-ZM-Key"), nullptr);
    EXPECT_EQ(wirePost.target, base + "&action=dm90ZQ==");
    // Numbers are turned into text before the encoding, so 5 is sent as the base64 of the
    // character. Unlike the query, the body doesn't repeat the key or the format.
    EXPECT_EQ(wirePost.body, "note=NQ==");
}

TEST_F(ZMWSManagerCallTest, AcceptedAndRefusedStatuses) {
    struct Case {
        int status;
        bool finished;
    };
    // 304 counts as success along with the 2xx statuses listed, though it lies outside their
    // range; a rule of "below 300" would break it.
    const Case cases[] = {{200, true}, {201, true},  {202, true}, {204, true},
                          {304, true}, {404, false}, {500, false}};
    for (const auto& c : cases) {
        // The handler refers to the loop variable. That holds because the iteration waits for its
        // outcome before the next one installs a new handler.
        fixture->server().setHandler([&](const test::RecordedRequest&) {
            // HTTP allows no body with 204 or 304, so these two get an empty one; such an answer
            // must still count as finished.
            return Reply::text(c.status, c.status == 204 || c.status == 304 ? "" : "{\"v\":1}",
                               "application/json");
        });
        // Without this, the outcome of the previous status would satisfy the wait at once and be
        // checked against the wrong case.
        delegate->outcomes.clear();
        sdkCall("sdk/status")->start();
        ASSERT_TRUE(waitForOutcomes(1)) << c.status;
        const auto& outcome = delegate->outcomes[0];
        EXPECT_EQ(outcome.finished, c.finished) << c.status;
        if (!c.finished) {
            ASSERT_TRUE(outcome.error) << c.status;
            EXPECT_EQ(outcome.error->errorType(), 0);
            ASSERT_TRUE(outcome.error->error().has_value());
            // For a refused status the underlying error carries the HTTP status as its code and
            // the full address of the call as its domain. The error type stays 0, as type 1 is
            // what a call gets when the network is unreachable.
            EXPECT_EQ(outcome.error->error()->code, c.status);
            EXPECT_EQ(outcome.error->error()->domain, "https://sdk-testapp.zelmora.test/v4/sdk/status/");
            // The call has its cache off, so there's no earlier copy to hand out with the failure.
            EXPECT_TRUE(outcome.result.isNull());
        } else if (c.status == 200) {
            // The parsed content is checked for 200 alone; the other accepted statuses are tested
            // just for being accepted.
            EXPECT_EQ(outcome.result["v"], Value(1));
        }
    }
}

TEST_F(ZMWSManagerCallTest, ServiceErrorDictionariesAndTheirAlert) {
    struct Case {
        const char* body;
        bool alert;
        int code;
    };
    // An alert is due for codes below 100: 99 shows one and 100 doesn't, while negative codes do.
    // A missing code reads as 0 and so shows one, a code given as text is converted, and the error
    // is also found when it sits inside an array after another element.
    const Case cases[] = {
        {R"({"error":{"code":42,"message":"Trop tard"}})", true, 42},
        {R"({"error":{"code":99,"message":"Trop tard"}})", true, 99},
        {R"({"error":{"code":-3,"message":"Trop tard"}})", true, -3},
        {R"({"error":{"code":100,"message":"Trop tard"}})", false, 100},
        {R"({"error":{"message":"Trop tard"}})", true, 0},
        {R"(["texte",{"error":{"code":"7","message":"Trop tard"}}])", true, 7},
    };
    for (const auto& c : cases) {
        fixture->server().setHandler([&](const test::RecordedRequest&) { return Reply::text(200, c.body); });
        delegate->outcomes.clear();
        sdkCall("sdk/error")->start();
        ASSERT_TRUE(waitForOutcomes(1)) << c.body;
        const auto& outcome = delegate->outcomes[0];
        // The HTTP status is 200 in every case, so the failure comes from the content of the
        // answer alone.
        EXPECT_FALSE(outcome.finished);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code(), c.code);
        EXPECT_EQ(outcome.error->errorType(), 0);
        EXPECT_EQ(outcome.error->message(), "Trop tard");
        EXPECT_TRUE(outcome.result.isNull());
        auto alerts = platform::AlertView::visibleAlerts();
        ASSERT_EQ(alerts.size(), c.alert ? 1u : 0u) << c.body;
        if (c.alert) {
            EXPECT_EQ(alerts[0]->title(), "Informations");
            EXPECT_EQ(alerts[0]->message(), "Trop tard");
            EXPECT_EQ(alerts[0]->buttonTitles(), std::vector<std::string>{"Fermer"});
            // A dismissed alert no longer counts as visible. Left open, it would be counted in the
            // next case, and the one with code 100 expects none.
            alerts[0]->dismissWithClickedButtonIndex(0, false);
        }
    }
}

TEST_F(ZMWSManagerCallTest, AnErrorThatIsTextIsAnOrdinaryAnswer) {
    // Only a dictionary under `error` makes a call fail. Text under the same key is left to the
    // application as part of its data.
    fixture->server().setHandler(
        [](const test::RecordedRequest&) { return Reply::text(200, R"({"error":"none"})"); });
    sdkCall("sdk/plain")->start();
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_TRUE(delegate->outcomes[0].finished);
}

TEST_F(ZMWSManagerCallTest, CacheFileIsTheEncryptedAnswerThatOpensslDecrypts) {
    const std::string answer = R"({"conf":{"TIMEOUT":12},"padding":"abcdefghijklmnopqrstuvwxyz0123456789"})";
    fixture->server().setHandler([&](const test::RecordedRequest&) { return Reply::text(200, answer); });
    sdkCall("sdk/configuration", true)->start();
    ASSERT_TRUE(waitForOutcomes(1));

    // The file is named after the MD5 of the full address, with the trailing slash that the call
    // adds; the same text without it would give another name.
    const auto name = MD5(std::string("https://sdk-testapp.zelmora.test/v4/sdk/configuration/"));
    const auto file = library() / "ZMWSSaved" / *name;
    ASSERT_TRUE(std::filesystem::exists(file));
    // The file is nothing but cipher blocks, and padding adds between 1 and 16 bytes. The answer
    // has 72 bytes: 72 / 16 is 4, plus 1 is 5 blocks, so 80 bytes. An answer of exactly 64 bytes
    // would also take 80.
    EXPECT_EQ(std::filesystem::file_size(file), (answer.size() / 16 + 1) * 16);
    EXPECT_TRUE(platform::isExcludedFromBackup(file));
    EXPECT_TRUE(platform::isExcludedFromBackup(library() / "ZMWSSaved"));

    std::string key = "test-app-key-1234";
    std::string hexKey;
    // The unsigned type matters: a negative char would be widened with its sign and no longer
    // print as two digits. The buffer holds these two and the terminator.
    for (unsigned char ch : key) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", ch);
        hexKey += digits;
    }
    // AES-256 wants 32 bytes, which is 64 hex digits. The application key has 17 characters, so 34
    // digits, and 30 zeros fill the rest, in the same way as the cache extends a short key.
    hexKey.append(64 - hexKey.size(), '0');
    int status = 0;
    // Decrypting with an outside tool proves the file format itself; reading it back through the
    // cache would hide an error made alike in both directions. The tool also strips the padding,
    // so the output must equal the answer exactly.
    const std::string clear = test::runCommand("openssl enc -d -aes-256-cbc -K " + hexKey + " -iv " +
                                                   std::string(32, '0') + " -in '" + file.string() + "'",
                                               &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(clear, answer);
}

TEST_F(ZMWSManagerCallTest, FailuresHandOutTheCachedCopy) {
    fixture->server().setHandler(
        [](const test::RecordedRequest&) { return Reply::text(200, R"({"v":"cached"})"); });
    sdkCall("sdk/configuration", true)->start();
    ASSERT_TRUE(waitForOutcomes(1));

    // A refused status, then no network: both give the cached copy and its date.
    fixture->server().setHandler([](const test::RecordedRequest&) { return Reply::text(500, "oops"); });
    sdkCall("sdk/configuration", true)->start();
    ASSERT_TRUE(waitForOutcomes(2));
    // The copy is handed out along with the failure and doesn't turn it into a success: a delegate
    // finds data in `result` and must look at `finished` to know that it's old.
    EXPECT_FALSE(delegate->outcomes[1].finished);
    EXPECT_EQ(delegate->outcomes[1].result["v"], Value("cached"));
    EXPECT_TRUE(delegate->outcomes[1].dateLastCache.has_value());

    platform::Reachability::setSimulatedStatus(platform::Reachability::Status::NotReachable);
    sdkCall("sdk/configuration", true)->start();
    ASSERT_EQ(delegate->outcomes.size(), 3u);  // delivered inside start
    // Type 1 marks a call that never left because the network was unreachable. No transfer took
    // place, so there's no underlying error to read.
    EXPECT_EQ(delegate->outcomes[2].error->errorType(), 1);
    EXPECT_FALSE(delegate->outcomes[2].error->error().has_value());
    EXPECT_EQ(delegate->outcomes[2].result["v"], Value("cached"));

    // With no copy, nothing.
    sdkCall("sdk/other", true)->start();
    ASSERT_EQ(delegate->outcomes.size(), 4u);
    // The copy is looked up by address, so the one stored for `sdk/configuration` isn't given to
    // another path.
    EXPECT_TRUE(delegate->outcomes[3].result.isNull());
    EXPECT_FALSE(delegate->outcomes[3].dateLastCache.has_value());
}

TEST_F(ZMWSManagerCallTest, Md5AnswersAt99And100Bytes) {
    fixture->server().setHandler(
        [](const test::RecordedRequest&) { return Reply::text(200, R"({"v":"stored"})"); });
    sdkCall("sdk/configuration", true)->start();
    ASSERT_TRUE(waitForOutcomes(1));

    // Makes a JSON answer of exactly `size` bytes. The opening text takes 18 and the closing 2, so
    // 99 gives 79 letters of padding and 100 gives 80. The size must be at least 20, as the
    // subtraction is unsigned and would wrap around.
    auto md5Answer = [](std::size_t size) {
        std::string body = R"({"md5":"x","pad":")";
        body += std::string(size - body.size() - 2, 'p') + "\"}";
        return body;
    };
    fixture->server().setHandler(
        [&](const test::RecordedRequest&) { return Reply::text(200, md5Answer(99)); });
    sdkCall("sdk/configuration", true)->start();
    ASSERT_TRUE(waitForOutcomes(2));
    EXPECT_TRUE(delegate->outcomes[1].finished);
    // An answer shorter than 100 bytes that has an `md5` key means that the stored copy still
    // holds: the call succeeds and delivers that copy in place of the short answer.
    EXPECT_EQ(delegate->outcomes[1].result["v"], Value("stored"));

    fixture->server().setHandler(
        [&](const test::RecordedRequest&) { return Reply::text(200, md5Answer(100)); });
    sdkCall("sdk/configuration", true)->start();
    ASSERT_TRUE(waitForOutcomes(3));
    // One byte more and the same shape is an ordinary answer, delivered as it came.
    EXPECT_EQ(delegate->outcomes[2].result["md5"], Value("x"));
}

TEST_F(ZMWSManagerCallTest, TransferFailuresEndInOneFailureAndOneJournalRecord) {
    // Written before the call starts, so that the call takes its time limit of 1 second from it.
    // The server's delay of 4 seconds is well past that limit, and the wait can only end by
    // timeout.
    ASSERT_TRUE(platform::writePropertyListFile(Zelmora::pathToSDKConfiguration(),
                                                Value(Dictionary{{"conf", Dictionary{{"TIMEOUT", 1}}}})));
    fixture->server().setHandler([](const test::RecordedRequest&) {
        Reply late = Reply::text(200, "{}");
        late.delaySeconds = 4;
        return late;
    });
    sdkCall("sdk/slow")->start();
    ASSERT_TRUE(waitForOutcomes(1));
    ASSERT_TRUE(delegate->outcomes[0].error);
    EXPECT_EQ(delegate->outcomes[0].error->error()->code, platform::kUrlErrorTimedOut);

    // A refused connection.
    platform::NetworkSettings settings = platform::NetworkSettings::current();
    // Starts from the current settings so that the rest of them stay in place, and redirects just
    // the connection to a port where nothing listens.
    settings.connectTo = {test::connectToFor(test::unusedLocalPort())};
    platform::NetworkSettings::set(settings);
    sdkCall("sdk/refused")->start();
    ASSERT_TRUE(waitForOutcomes(2));
    EXPECT_EQ(delegate->outcomes[1].error->error()->code, platform::kUrlErrorCannotConnectToHost);

    auto journal = platform::readPropertyListFile(library() / "ZMWSFinished" / "ZMWSFinished.plist");
    ASSERT_TRUE(journal && journal->isArray());
    // One record for each of the two calls: a failure reported twice, or one that went unrecorded,
    // would change the count.
    ASSERT_EQ(journal->count(), 2u);
    EXPECT_TRUE((*journal)[0]["error"].isText());
    // Neither transfer got as far as an HTTP answer, so there's no status to record. A refused
    // answer does leave one, as the replay test below checks.
    EXPECT_FALSE((*journal)[0].contains("responseCode"));
}

// Under a sanitizer the process's peak is the sanitizer's: freed blocks wait in its quarantine and every byte
// has its shadow. The bound on memory is checked in plain builds only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
// A constant tested at run time, and not a second conditional block, so that the memory check is
// compiled in both kinds of build.
constexpr bool kSanitized = false;
#endif

// The process's peak resident memory in bytes since the last resetPeakMemory.
std::size_t peakMemory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // Matches the label at the start of the line only. What follows it is blanks, a number and
        // `kB`: `stoull` skips the blanks and stops at the unit, and the factor turns kilobytes
        // into bytes.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    }
    // Reached when the system gives no such line. A peak of 0 then meets the upper bound whatever
    // the call used.
    return 0;
}

void resetPeakMemory() {
    // On Linux this sets the recorded peak back to the present size; without it an earlier test's
    // peak would be charged to this one. The temporary stream is closed at the end of the
    // statement, so the write has taken place on return.
    std::ofstream("/proc/self/clear_refs") << "5";
}

TEST_F(ZMWSManagerCallTest, AnswerBodiesPastTheCapFailAsTransferErrors) {
    struct Case {
        const char* label;
        Reply reply;
    };
    Reply endless = Reply::text(200, std::string(64 * 1024, 'x'));
    endless.endlessBody = true;
    // The same bytes, announced as one more than the cap: refused on its length alone.
    Reply announced = endless;
    announced.headerFields.emplace_back("Content-Length", std::to_string(platform::kMaxAnswerBodyBytes + 1));
    const Case cases[] = {{"endless", endless}, {"announced past the cap", announced}};
    // The handler reads `next` on a server thread while the test replaces it, so both sides take
    // this lock. Swapping the reply lets one handler serve the whole test.
    std::mutex mutex;
    Reply next;
    fixture->server().setHandler([&](const test::RecordedRequest&) {
        std::lock_guard lock(mutex);
        return next;
    });
    auto serve = [&](Reply reply) {
        std::lock_guard lock(mutex);
        next = std::move(reply);
    };
    // The value that the cache should hold at this point: `first` for the endless case, then
    // `endless` for the announced one, as each round ends by storing its own label.
    std::string cached = "first";
    serve(Reply::text(200, R"({"v":"first"})"));
    sdkCall("sdk/configuration", true)->start();
    ASSERT_TRUE(waitForOutcomes(1));

    for (const auto& c : cases) {
        delegate->outcomes.clear();
        serve(c.reply);
        resetPeakMemory();
        sdkCall("sdk/configuration", true)->start();
        ASSERT_TRUE(waitForOutcomes(1)) << c.label;
        const auto& outcome = delegate->outcomes[0];
        EXPECT_FALSE(outcome.finished) << c.label;
        ASSERT_TRUE(outcome.error && outcome.error->error()) << c.label;
        EXPECT_EQ(outcome.error->error()->code, platform::kUrlErrorDataLengthExceedsMaximum) << c.label;
        // The oversized answer must not have replaced the stored copy, which is handed out with
        // the failure as for other failed transfers.
        EXPECT_EQ(outcome.result["v"], Value(cached)) << c.label;
        if (!kSanitized) {
            // The bound shows that the body is dropped when it passes the cap and isn't gathered
            // without limit first.
            EXPECT_LT(peakMemory(), 256u * 1024 * 1024) << c.label;
        }

        auto journal = platform::readPropertyListFile(library() / "ZMWSFinished" / "ZMWSFinished.plist");
        ASSERT_TRUE(journal && journal->isArray()) << c.label;
        // Record 0 has to be the newest one: completed ordinary calls are journaled as well, so
        // the successful call before this failure has its own record.
        EXPECT_TRUE((*journal)[0]["error"].isText()) << c.label;
        // The cached copy goes to the delegate only; the journal doesn't present it as the result
        // of the failed call.
        EXPECT_FALSE((*journal)[0].contains("result")) << c.label;

        // The next ordinary call goes through as if nothing had happened.
        cached = c.label;
        // This answer also renews the cached copy, which the next round then expects to get.
        serve(Reply::text(200, platform::encodeJson(Value(Dictionary{{"v", cached}})).value()));
        sdkCall("sdk/configuration", true)->start();
        ASSERT_TRUE(waitForOutcomes(2)) << c.label;
        EXPECT_TRUE(delegate->outcomes[1].finished) << c.label;
        EXPECT_EQ(delegate->outcomes[1].result["v"], Value(cached)) << c.label;
    }
}

TEST(ZMWSManagerTlsTest, AServerCertificateTheCaDidNotSignIsRefused) {
    // Stands outside the common fixture class because the certificate is chosen when the server is
    // built, and the shared `SetUp` builds one with the ordinary certificate.
    ServiceFixture fixture({}, /*rogueCertificate=*/true);
    test::facadeWithoutConfigurationFetch();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto call = std::make_shared<ZMWSSDKManager>();
    call->initWithRest("sdk/poll", delegate, std::nullopt, 1);
    call->start();
    ASSERT_TRUE(fixture.runUntil([&] { return !delegate->outcomes.empty(); }));
    ASSERT_TRUE(delegate->outcomes[0].error);
    EXPECT_EQ(delegate->outcomes[0].error->error()->code, platform::kUrlErrorServerCertificateUntrusted);
    // The refusal comes during the handshake, before any HTTP is sent, so the server sees no
    // request and the identification headers never leave.
    EXPECT_EQ(fixture.server().requestCount(), 0u);
}

TEST_F(ZMWSManagerCallTest, ACallDroppedRightAfterStartStillDelivers) {
    {
        // The inner block ends the test's only reference while the transfer is still running. The
        // outcome arrives only if the started call is kept alive from elsewhere until it has been
        // delivered.
        auto call = sdkCall("sdk/dropped");
        call->start();
    }
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_TRUE(delegate->outcomes[0].finished);
}

TEST_F(ZMWSManagerCallTest, QueuedRequestIsReplayedAndRemovedWithOneFileAtEveryMoment) {
    const auto queue = library() / "ZMWSWaiting";
    // The folder may not exist before something has been queued, and iterating over a missing one
    // would throw, hence the check.
    auto files = [&] {
        std::vector<std::filesystem::path> found;
        if (std::filesystem::exists(queue)) {
            for (const auto& entry : std::filesystem::directory_iterator(queue))
                found.push_back(entry.path());
        }
        return found;
    };
    // The path is compared first, so other requests don't use up the refusal. With 1, the first
    // retry request gets 500 and the later ones 200.
    int refusals = 1;
    fixture->server().setHandler([&](const test::RecordedRequest& request) {
        if (request.path == "/v4/sdk/retry/" && refusals-- > 0)
            return Reply::text(500, "later");
        return Reply::text(200, "{}");
    });
    auto call = sdkCall("sdk/retry");
    call->setForceRetry(true);
    call->start();
    ASSERT_TRUE(waitForOutcomes(1));
    ASSERT_EQ(files().size(), 1u);
    auto entry = platform::readPropertyListFile(files()[0]);
    ASSERT_TRUE(entry);
    // `0` marks an entry that waits for its turn. While a replay is under way the entry reads `1`,
    // as the test with the held answer shows.
    EXPECT_EQ((*entry)["status"], Value("0"));
    // The name is a fresh identifier in capitals and not derived from the address, so two queued
    // calls to the same path get two files.
    EXPECT_TRUE(
        std::regex_match(files()[0].filename().string(),
                         std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.plist")));

    // Any later completed call replays it; the replay's 200 removes the file.
    sdkCall("sdk/other")->start();
    ASSERT_TRUE(waitForOutcomes(2));
    // The replay may or may not have finished by now, so none or one is right; two would mean that
    // the replay had queued itself anew.
    EXPECT_LE(files().size(), 1u);
    ASSERT_TRUE(fixture->runUntil([&] { return files().empty(); }));
    // The refused original, the other call and a single replay.
    EXPECT_EQ(fixture->server().requestCount(), 3u);
}

// The queue's entries and their statuses, read back at a turn of the loop.
class QueueFiles {
  public:
    explicit QueueFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // The error code form makes a missing folder read as an empty queue. An entry that can't be
    // read is reported as `?`, so it spoils a comparison and isn't silently left out. The order of
    // the entries is not defined, so tests should expect equal statuses when there are several.
    std::vector<std::string> statuses() const {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
            auto content = platform::readPropertyListFile(entry.path());
            found.push_back(content ? (*content)["status"].textValue() : "?");
        }
        return found;
    }

  private:
    std::filesystem::path folder_;
};

TEST_F(ZMWSManagerCallTest, RefusedReplaysWaitForTheNextOrdinaryCallInTheirOwnFiles) {
    fixture->server().setHandler([](const test::RecordedRequest& request) {
        return request.path == "/v4/sdk/retry/" ? Reply::text(404, "{\"later\":true}")
                                                : Reply::text(200, "{}");
    });
    const QueueFiles queue(library() / "ZMWSWaiting");
    // Counts the retry requests that have reached the server so far; each comparison adds 0 or 1.
    auto retries = [&] {
        std::size_t n = 0;
        for (const auto& request : fixture->server().requests())
            n += request.path == "/v4/sdk/retry/";
        return n;
    };
    // Two requests queued offline, so that no completion replays them yet; then two refused replays side by
    // side, each one's completion finding the other waiting.
    platform::Reachability::setSimulatedStatus(platform::Reachability::Status::NotReachable);
    for (int i = 0; i < 2; ++i) {
        auto call = sdkCall("sdk/retry");
        call->setForceRetry(true);
        call->start();
    }
    platform::Reachability::setSimulatedStatus(platform::Reachability::Status::ReachableViaWiFi);
    ASSERT_TRUE(waitForOutcomes(2));
    // Both offline calls were queued, each in its own file, though they are identical.
    ASSERT_EQ(queue.statuses(), (std::vector<std::string>{"0", "0"}));

    for (std::size_t round = 1; round <= 2; ++round) {
        sdkCall("sdk/other")->start();
        ASSERT_TRUE(waitForOutcomes(2 + round));
        // Waits for both conditions at once: the requests are recorded before their refusals have
        // been handled, and only when both entries are back to `0` is the round over. Round 1 ends
        // at 2 requests and round 2 at 4. A refused replay that set off another would pass the
        // exact count and never match it.
        ASSERT_TRUE(fixture->runUntil([&] {
            return retries() == 2 * round && queue.statuses() == std::vector<std::string>{"0", "0"};
        })) << "round "
            << round << ": " << retries() << " requests";
    }
    EXPECT_EQ(retries(), 4u);

    // Two ordinary calls and four replays; each refused replay journaled with its status.
    auto journal = platform::readPropertyListFile(library() / "ZMWSFinished" / "ZMWSFinished.plist");
    ASSERT_TRUE(journal && journal->isArray());
    // The two calls made offline leave no record, as they ended before any transfer.
    EXPECT_EQ(journal->count(), 6u);
    std::size_t refused = 0;
    // The status is journaled as text, so it's compared with text; the number would not be the
    // same value.
    for (const Value& record : *journal->asArray())
        refused += record["responseCode"] == Value("404");
    EXPECT_EQ(refused, 4u);
}

// Holds the server's answers until released; released at the latest when the test ends, so that no server
// thread outlives what it waits on.
struct AnswerGate {
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // Counts one more request for the held path; answers the count.
    int arrived() {
        // The count is taken under the lock, so two requests arriving together get different
        // numbers and just one of them is the first.
        int count = 0;
        {
            std::lock_guard lock(mutex);
            count = ++retries;
        }
        changed.notify_all();
        return count;
    }
    void wait() {
        std::unique_lock lock(mutex);
        // The condition covers a release that came before the wait. The time limit lets a server
        // thread go on even if nothing releases it.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
    }
    // Waits, on the server's side, until that many requests for the held path came in.
    bool waitForArrivals(int count) {
        std::unique_lock lock(mutex);
        // False when the requests haven't come within the limit, so the test fails there and
        // doesn't hang.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return retries >= count; });
    }
    int arrivals() {
        std::lock_guard lock(mutex);
        return retries;
    }
    std::mutex mutex;
    std::condition_variable changed;
    // Goes from false to true once and is never closed again, so requests after the release pass
    // straight through.
    bool open = false;
    int retries = 0;
};

TEST_F(ZMWSManagerCallTest, TwoCallsCompletingWhileOneFileWaitsStartItOnce) {
    auto gate = std::make_shared<AnswerGate>();
    // Releases the gate on every way out, a failed assertion included. The deleter doesn't delete,
    // as `gate` owns the object; being declared later, this guard is destroyed first and finds it
    // still alive.
    const std::unique_ptr<AnswerGate, void (*)(AnswerGate*)> releaseAtEnd(
        gate.get(), [](AnswerGate* g) { g->release(); });
    fixture->server().setHandler([gate](const test::RecordedRequest& request) {
        if (request.path != "/v4/sdk/retry/")
            return Reply::text(200, "{}");
        // The first arrival is the original request, whose refusal puts it in the queue. Later
        // ones are replays.
        if (gate->arrived() == 1)
            return Reply::text(500, "later");
        gate->wait();  // the replay is held while the two calls complete
        return Reply::text(200, "{}");
    });
    const QueueFiles queue(library() / "ZMWSWaiting");
    auto call = sdkCall("sdk/retry");
    call->setForceRetry(true);
    call->start();
    ASSERT_TRUE(waitForOutcomes(1));

    // The completion of this call starts the replay, which then stays held at the gate.
    sdkCall("sdk/first")->start();
    ASSERT_TRUE(waitForOutcomes(2));
    // Waited for on the server's side: the loop would wait for the held transfer itself.
    ASSERT_TRUE(gate->waitForArrivals(2));
    sdkCall("sdk/second")->start();
    ASSERT_TRUE(waitForOutcomes(3));
    // The second call completed while the replay was under way. The status `1` is what tells it
    // that the entry is already taken.
    EXPECT_EQ(queue.statuses(), std::vector<std::string>{"1"});

    gate->release();
    ASSERT_TRUE(fixture->runUntil([&] { return queue.statuses().empty(); }));
    // The original and one replay. Had the second completion started the file again, there would
    // be 3.
    EXPECT_EQ(gate->arrivals(), 2);
}

class ProgressDelegate : public RecordingDelegate {
  public:
    // Progress is an optional part of the delegate; this answer is what announces that it's
    // wanted.
    bool respondsToUploadProgress() const override { return true; }
    void zmwsManager(ZMWSManager&, std::int64_t sent, std::int64_t total, std::int64_t expected) override {
        // The test reads the reports under the same lock, so no report can be added while they are
        // being summed.
        std::lock_guard lock(mutex);
        reports.push_back({sent, total, expected});
    }
    std::mutex mutex;
    std::vector<std::array<std::int64_t, 3>> reports;
};

TEST_F(ZMWSManagerCallTest, UploadProgressReachesADelegateThatAnswersIt) {
    auto progress = std::make_shared<ProgressDelegate>();
    auto call = std::make_shared<ZMWSSDKManager>();
    call->initWithRestAndPost("sdk/upload", progress, std::nullopt,
                              Dictionary{{"data", std::string(1 << 20, 'z')}}, 1);
    call->setDesactiveCache(true);
    call->start();
    ASSERT_TRUE(fixture->runUntil([&] { return !progress->outcomes.empty(); }));
    std::lock_guard lock(progress->mutex);
    ASSERT_FALSE(progress->reports.empty());
    std::int64_t summed = 0;
    // The first number of a report is what was sent since the one before, the second the running
    // total and the third the expected size. The pieces must add up to the last total, and that to
    // the expected size: with `data=` and 1048576 letters, 1048581 bytes.
    for (const auto& report : progress->reports)
        summed += report[0];
    EXPECT_EQ(summed, progress->reports.back()[1]);
    EXPECT_EQ(progress->reports.back()[1], progress->reports.back()[2]);
}

TEST_F(ZMWSManagerCallTest, CancelEndsInOneFailureWithTheCancellationError) {
    fixture->server().setHandler([](const test::RecordedRequest&) {
        Reply late = Reply::text(200, "{}");
        // Keeps the answer back long enough for the cancellation to come first.
        late.delaySeconds = 2;
        return late;
    });
    auto call = std::make_shared<ZMWSManager>();
    call->initWithRest("sdk/slow", delegate, std::nullopt, 3);
    call->setDesactiveCache(true);
    call->start();
    EXPECT_TRUE(platform::NetworkActivityIndicator::isVisible());  // a plain call shows the indicator
    // Makes sure that the request has reached the server, so that the cancellation strikes a
    // transfer under way and not one that hasn't begun.
    ASSERT_TRUE(fixture->server().waitForRequests(1, 5));
    call->cancel();
    // Checked before the loop turns again: the indicator goes off inside `cancel`, not when the
    // failure is delivered.
    EXPECT_FALSE(platform::NetworkActivityIndicator::isVisible());
    ASSERT_TRUE(waitForOutcomes(1));
    // Gives a second outcome the time to show up, since the wait above is content with one or
    // more. The exact count below means something only after this.
    platform::RunLoop::main().runFor(0.2);
    ASSERT_EQ(delegate->outcomes.size(), 1u);
    ASSERT_TRUE(delegate->outcomes[0].error);
    EXPECT_EQ(delegate->outcomes[0].error->error()->code, platform::kUrlErrorCancelled);
}

TEST_F(ZMWSManagerCallTest, SdkCallsLeaveTheActivityIndicatorAlone) {
    sdkCall("sdk/poll")->start();
    // The loop hasn't turned since `start`, so the call is still under way here, the moment at
    // which a plain call would show the indicator.
    EXPECT_FALSE(platform::NetworkActivityIndicator::isVisible());
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_FALSE(platform::NetworkActivityIndicator::isVisible());
}

}  // namespace
}  // namespace zelmora
