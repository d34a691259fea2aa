// The server dialog against a local HTTPS server: the "sdk/dialog" request, the alerts its answers give and
// the answers that give none, the buttons (the address opened through the application, the values of the
// latest answer at the moment of the tap) and the process ending when the service asks for it.
#include "zelmora/engagement/ZMHasMessManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/ServiceFixture.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/platform/AlertView.h"
#include "zelmora/platform/Application.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/RunLoop.h"

namespace zelmora {
namespace {

using platform::AlertView;
using test::RecordedRequest;
using test::Reply;

constexpr const char* kDialogPath = "/v4/sdk/dialog/";
constexpr const char* kLink = "https://www.zelmora.test/news?id=4";

// What the ended process wrote on standard error holds the text, or does not.
class Mentions : public ::testing::MatcherInterface<const std::string&> {
  public:
    Mentions(std::string text, bool present) : text_(std::move(text)), present_(present) {}
    bool MatchAndExplain(const std::string& output, ::testing::MatchResultListener*) const override {
        return (output.find(text_) != std::string::npos) == present_;
    }
    void DescribeTo(std::ostream* os) const override {
        *os << (present_ ? "mentions " : "does not mention ") << text_;
    }

  private:
    std::string text_;
    bool present_;
};

std::string json(const Value& value) {
    return platform::encodeJson(value, {.pretty = false, .allowFragments = true}).value();
}

class ZMHasMessManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture = std::make_unique<test::ServiceFixture>();
        fixture->server().setHandler([this](const RecordedRequest& request) {
            std::lock_guard lock(mutex);
            if (request.path == kDialogPath)
                return reply;
            return Reply::text(200, "{}", "application/json");
        });
        platform::Application::shared().setOpenURLObserver([this](const std::string& url) {
            opened.push_back(url);
            // Seen by the parent of a test that ends the process.
            std::fprintf(stderr, "opened %s\n", url.c_str());
        });
        test::facadeWithoutConfigurationFetch();
    }

    void TearDown() override {
        platform::Application::shared().setOpenURLObserver(nullptr);
        // Alerts of one test must not be tapped by the next one in the same process.
        for (const auto& alert : AlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(0, false);
    }

    void serve(int status, std::string body) {
        std::lock_guard lock(mutex);
        reply = Reply::text(status, std::move(body), "application/json");
    }

    std::size_t dialogRequests() const {
        std::size_t count = 0;
        for (const auto& request : fixture->server().requests())
            count += request.path == kDialogPath;
        return count;
    }

    // Starts the component and runs until its answer has been handled: the manual clock stands still while
    // the transfer is out, so the loop time passes only once its completion is in.
    void fetch(int status, std::string body) {
        serve(status, std::move(body));
        const std::size_t before = dialogRequests();
        ZMHasMessManager::doYourJob();
        ASSERT_TRUE(fixture->runUntil([&] { return dialogRequests() > before; }));
        platform::RunLoop::main().runFor(0.5);
    }
    void fetch(const Value& answer) { fetch(200, json(answer)); }

    static const std::shared_ptr<ZMHasMessManager>& dialog() { return ZMHasMessManager::sharedInstance(); }

    std::mutex mutex;
    Reply reply = Reply::text(200, "{}", "application/json");
    std::vector<std::string> opened;
    // Last, so that its server stops before the state its handler reads goes.
    std::unique_ptr<test::ServiceFixture> fixture;
};

TEST_F(ZMHasMessManagerTest, AskedAfreshWithAPlainGetEachStart) {
    Zelmora::setZMControllerLogType(1);
    const Value answer(Dictionary{{"TITLE", "Bonjour"}, {"CONTENT", "Texte"}});
    fetch(answer);
    fetch(answer);
    EXPECT_TRUE(fixture->host().logged("ZMHasMessManager::init Init ZMHasMessManager"));

    std::vector<RecordedRequest> requests;
    for (auto& request : fixture->server().requests()) {
        if (request.path == kDialogPath)
            requests.push_back(std::move(request));
    }
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.query, "");
        EXPECT_EQ(request.body, "");
        EXPECT_EQ(request.host, "sdk-testapp.zelmora.test");
    }
    // Each answer gives its own alert; none is kept from an earlier start.
    EXPECT_EQ(AlertView::visibleAlerts().size(), 2u);
}

TEST_F(ZMHasMessManagerTest, AnswersAndTheAlertsTheyGive) {
    struct Case {
        const char* name;
        Value answer;
        const char* title;
        const char* message;
        std::vector<std::string> buttons;
    };
    const std::vector<Case> cases{
        {"no redirection",
         Value(Dictionary{{"TITLE", "Info"}, {"CONTENT", "Hello"}, {"Onclickredirect", "0"}}),
         "Info",
         "Hello",
         {"OK"}},
        {"redirection as a number",
         Value(Dictionary{{"TITLE", "Info"}, {"CONTENT", "Hello"}, {"Onclickredirect", 1}, {"LINK", kLink}}),
         "Info",
         "Hello",
         {"OK", "Lien"}},
        {"redirection as a boolean",
         Value(Dictionary{{"TITLE", "T"}, {"CONTENT", "C"}, {"Onclickredirect", true}}),
         "T",
         "C",
         {"OK", "Lien"}},
        {"redirection as a text",
         Value(Dictionary{{"TITLE", "T"}, {"CONTENT", "C"}, {"Onclickredirect", " +0yes"}}),
         "T",
         "C",
         {"OK", "Lien"}},
        {"redirection no",
         Value(Dictionary{{"TITLE", "T"}, {"CONTENT", "C"}, {"Onclickredirect", "no"}}),
         "T",
         "C",
         {"OK"}},
        {"no title nor content", Value(Dictionary{{"Onclickredirect", "1"}}), "", "", {"OK", "Lien"}},
        {"numbers as texts", Value(Dictionary{{"TITLE", 12}, {"CONTENT", 3.5}}), "12", "3.5", {"OK"}},
    };
    for (const Case& c : cases) {
        fetch(c.answer);
        const auto alerts = AlertView::visibleAlerts();
        ASSERT_EQ(alerts.size(), 1u) << c.name;
        const auto& alert = alerts.back();
        EXPECT_EQ(alert->title(), c.title) << c.name;
        EXPECT_EQ(alert->message(), c.message) << c.name;
        EXPECT_EQ(alert->buttonTitles(), c.buttons) << c.name;
        EXPECT_EQ(alert->cancelButtonIndex(), 0) << c.name;
        EXPECT_EQ(dialog()->hasMessDict(), *c.answer.asDictionary()) << c.name;
        ASSERT_TRUE(AlertView::tapButtonOfTopmost(0)) << c.name;
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(ZMHasMessManagerTest, AnswersThatShowNothing) {
    const Value kept(Dictionary{{"TITLE", "Gardé"}});
    fetch(kept);
    ASSERT_TRUE(AlertView::tapButtonOfTopmost(0));

    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    // Each leaves the earlier answer in place. The failures come first, right after a dialog was shown: with
    // the answer cache on they would bring that dialog back.
    const std::vector<Case> cases{
        {"a server error", 500, R"({"TITLE":"x","CONTENT":"y"})"},
        {"a missing page", 404, ""},
        {"an array", 200, R"([{"TITLE":"x"}])"},
        {"a text", 200, R"("TITLE")"},
        {"a number", 200, "1"},
        {"not JSON", 200, "<html>TITLE</html>"},
    };
    for (const Case& c : cases) {
        fetch(c.status, c.body);
        EXPECT_TRUE(AlertView::visibleAlerts().empty()) << c.name;
        EXPECT_EQ(dialog()->hasMessDict(), *kept.asDictionary()) << c.name;
    }

    // An empty object shows nothing either, but becomes the answer the buttons read.
    fetch(Value(Dictionary{}));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    EXPECT_TRUE(dialog()->hasMessDict().empty());
}

TEST_F(ZMHasMessManagerTest, TheLinkButtonOpensTheAddress) {
    const Value answer(
        Dictionary{{"TITLE", "T"}, {"Onclickredirect", "1"}, {"LINK", kLink}, {"Onclickkill", 0}});
    fetch(answer);
    ASSERT_TRUE(AlertView::tapButtonOfTopmost(1));
    EXPECT_EQ(opened, std::vector<std::string>{kLink});
    EXPECT_TRUE(AlertView::visibleAlerts().empty());

    // "OK" opens nothing.
    fetch(answer);
    ASSERT_TRUE(AlertView::tapButtonOfTopmost(0));
    EXPECT_EQ(opened.size(), 1u);

    // An address that is no URL, or none at all: "Lien" opens nothing.
    for (const Value& link : {Value("pas une adresse"), Value()}) {
        Dictionary broken{{"Onclickredirect", true}};
        if (!link.isNull())
            broken.set("LINK", link);
        fetch(Value(std::move(broken)));
        ASSERT_TRUE(AlertView::tapButtonOfTopmost(1));
        EXPECT_EQ(opened.size(), 1u) << link;
    }
}

TEST_F(ZMHasMessManagerTest, TapsReadTheLatestAnswer) {
    fetch(Value(
        Dictionary{{"TITLE", "Premier"}, {"Onclickredirect", 1}, {"LINK", "https://a.zelmora.test/1"}}));
    fetch(
        Value(Dictionary{{"TITLE", "Second"}, {"Onclickredirect", 1}, {"LINK", "https://a.zelmora.test/2"}}));
    const auto alerts = AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0]->title(), "Premier");
    EXPECT_EQ(alerts[1]->title(), "Second");

    ASSERT_TRUE(AlertView::tapButtonOfTopmost(0));
    // The first dialog, still up, opens the second answer's address.
    ASSERT_TRUE(AlertView::tapButtonOfTopmost(1));
    EXPECT_EQ(opened, std::vector<std::string>{"https://a.zelmora.test/2"});

    // An answer without redirection that came after an alert with "Lien": that button opens nothing.
    fetch(Value(Dictionary{{"TITLE", "Lien"}, {"Onclickredirect", 1}, {"LINK", kLink}}));
    fetch(Value(Dictionary{{"TITLE", "Sans lien"}}));
    ASSERT_TRUE(AlertView::tapButtonOfTopmost(0));
    ASSERT_TRUE(AlertView::tapButtonOfTopmost(1));
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ZMHasMessManagerTest, TheServiceCanEndTheApplication) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        Value redirect;
        int button;
        bool opens;
    };
    const std::vector<Case> cases{
        {"Lien opens, then the application ends", Value(1), 1, true},
        {"OK ends it without opening", Value(1), 0, false},
        {"OK ends it without redirection", Value(), 0, false},
    };
    for (const Case& c : cases) {
        Dictionary answer{{"TITLE", "Fin"}, {"LINK", kLink}, {"Onclickkill", "1"}};
        if (!c.redirect.isNull())
            answer.set("Onclickredirect", c.redirect);
        fetch(Value(std::move(answer)));
        ASSERT_EQ(AlertView::visibleAlerts().back()->buttonTitles().size(), c.redirect.isNull() ? 1u : 2u);
        const ::testing::Matcher<const std::string&> matcher = ::testing::MakeMatcher(
            new Mentions(c.opens ? std::string("opened ") + kLink : std::string("opened"), c.opens));
        EXPECT_EXIT(
            {
                fixture->server().stop();
                AlertView::tapButtonOfTopmost(c.button);
                std::_Exit(3);  // the tap must have ended the process
            },
            ::testing::ExitedWithCode(0), matcher)
            << c.name;
        // Here the statement did not run: the alert is still up.
        for (const auto& alert : AlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(0, false);
    }
}

}  // namespace
}  // namespace zelmora
