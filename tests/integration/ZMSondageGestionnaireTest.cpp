// The poll component against a local HTTPS server, inside a host whose window has a root view controller: the
// fetch, the sheet built from the first poll, the answer posted on a tap (body as it comes on the wire, sent
// without a delegate), cancel and the host's dismissal posting nothing, answers that show nothing, and polls
// of odd shapes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/ServiceFixture.h"
#include "zelmora/core/Zelmora.h"
#include "zelmora/engagement/ZMSondageGestionnaire.h"
#include "zelmora/platform/ActionSheet.h"
#include "zelmora/platform/Application.h"
#include "zelmora/platform/Controls.h"
#include "zelmora/platform/Device.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/service/ZMWSManager.h"

namespace zelmora {
namespace {

using platform::ActionSheet;
using test::RecordedRequest;
using test::Reply;

constexpr const char* kPollPath = "/v4/sdk/poll/";

class HostDelegate : public platform::ApplicationDelegate {
  public:
    HostDelegate() {
        window_ = platform::Window::create(platform::Screen::mainBounds());
        root = std::make_shared<platform::ViewController>();
        window_->setRootViewController(root);
    }
    std::shared_ptr<platform::Window> window() override { return window_; }

    std::shared_ptr<platform::ViewController> root;

  private:
    std::shared_ptr<platform::Window> window_;
};

// What the sheet observer saw, in order.
struct SheetEvent {
    bool shown = false;
    std::string title;
    std::vector<std::string> buttons;
    std::int64_t cancel = -1;
    std::int64_t index = -1;  // the button index of a dismissal
};

const char* kTwoPolls = R"([
  {"id_sondage": 7, "data": "Votre couleur ?", "response": [
    {"id_sondage_answer": 71, "data": "Rouge"},
    {"id_sondage_answer": "72", "data": "Vert"},
    {"id_sondage_answer": 73, "data": "Bleu"}]},
  {"id_sondage": 8, "data": "Jamais montrée", "response": [{"id_sondage_answer": 81, "data": "Non"}]}
])";

class ZMSondageGestionnaireTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture = std::make_unique<test::ServiceFixture>();
        fixture->server().setHandler([this](const RecordedRequest& request) {
            std::lock_guard lock(mutex);
            if (request.path == kPollPath && request.method == "GET")
                return Reply::text(pollStatus, pollAnswer, "application/json");
            return Reply::text(200, postAnswer, "application/json");
        });
        host = std::make_shared<HostDelegate>();
        platform::Application::shared().setDelegate(host);
        ActionSheet::setObserver([this](const ActionSheet& sheet, bool shown, std::int64_t index) {
            events.push_back({shown, sheet.title(), sheet.buttonTitles(), sheet.cancelButtonIndex(), index});
        });
        test::facadeWithoutConfigurationFetch();
    }

    void TearDown() override {
        ActionSheet::setObserver(nullptr);
        platform::Application::shared().setDelegate(nullptr);
    }

    void serve(std::string body, int status = 200) {
        std::lock_guard lock(mutex);
        pollAnswer = std::move(body);
        pollStatus = status;
    }

    static const std::shared_ptr<ZMSondageGestionnaire>& polls() {
        return ZMSondageGestionnaire::sharedInstance();
    }

    std::vector<RecordedRequest> requestsWith(const std::string& method) const {
        std::vector<RecordedRequest> found;
        for (auto& request : fixture->server().requests()) {
            if (request.path == kPollPath && request.method == method)
                found.push_back(std::move(request));
        }
        return found;
    }

    // Calls whose transfer the client has finished handling (each leaves a journal record).
    std::size_t handledCalls() const {
        const auto journal = platform::readPropertyListFile(
            std::filesystem::path(ZMWSManager::documentsDirectoryForZMWSFinished()) / "ZMWSFinished.plist");
        return journal ? journal->count() : 0;
    }

    // Starts a fetch and runs until its answer has been handled.
    void fetchAndWait() {
        const std::size_t before = handledCalls();
        ZMSondageGestionnaire::doYourJob();
        ASSERT_TRUE(fixture->runUntil([&] { return handledCalls() > before; }));
    }

    // Taps the topmost sheet and runs until the call it may start has been handled.
    void tapAndWait(std::int64_t index) {
        const std::size_t before = handledCalls();
        ASSERT_TRUE(ActionSheet::tapButtonOfTopmost(index));
        ASSERT_TRUE(fixture->runUntil([&] { return handledCalls() > before; }));
    }

    static std::shared_ptr<ActionSheet> topSheet() {
        const auto sheets = ActionSheet::visibleSheets();
        return sheets.empty() ? nullptr : sheets.back();
    }

    std::shared_ptr<HostDelegate> host;
    std::vector<SheetEvent> events;
    std::mutex mutex;
    std::string pollAnswer = "[]";
    int pollStatus = 200;
    std::string postAnswer = "{}";
    // Last, so that its server stops before the state its handler reads goes.
    std::unique_ptr<test::ServiceFixture> fixture;
};

TEST_F(ZMSondageGestionnaireTest, ShowsTheFirstPollAndPostsTheChosenAnswer) {
    Zelmora::setZMControllerLogType(1);
    serve(kTwoPolls);
    {
        // Were the answer post delegated like the fetch, this list would show a new sheet.
        std::lock_guard lock(mutex);
        postAnswer = R"([{"id_sondage": 9, "data": "Piège", "response": []}])";
    }
    fetchAndWait();

    const auto gets = requestsWith("GET");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].host, "sdk-testapp.zelmora.test");
    EXPECT_EQ(gets[0].target, kPollPath);
    EXPECT_TRUE(gets[0].body.empty());

    const auto sheet = topSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(ActionSheet::visibleSheets().size(), 1u);
    EXPECT_EQ(sheet, polls()->actionSheet());
    EXPECT_EQ(sheet->title(), "Votre couleur ?");
    EXPECT_EQ(sheet->buttonTitles(), (std::vector<std::string>{"Rouge", "Vert", "Bleu", "Annuler"}));
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    EXPECT_EQ(sheet->destructiveButtonIndex(), -1);
    EXPECT_EQ(sheet->shownInView(), host->root->view());
    EXPECT_EQ(polls()->indexAnnuler(), 3u);
    EXPECT_EQ(polls()->listSondage().size(), 2u);

    tapAndWait(1);
    const auto posts = requestsWith("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, kPollPath);
    EXPECT_EQ(posts[0].body, "id_sondage=7&id_sondage_answer=72");
    ASSERT_NE(posts[0].header("Content-Type"), nullptr);
    EXPECT_EQ(*posts[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(fixture->host().logged("ZMSondageGestionnaire::init Init ZMSondageGestionnaire"));
    EXPECT_TRUE(fixture->host().logged("ZMSondageGestionnaire::clickedButtonAtIndex User answered : Vert"));

    // The sheet closed with the tap; the post's answer was not read and nothing was sent again.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(polls()->actionSheet(), sheet);
    EXPECT_TRUE(ActionSheet::visibleSheets().empty());
    EXPECT_EQ(polls()->listSondage().size(), 2u);
    EXPECT_EQ(fixture->server().requestCount(), 2u);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[1].shown);
    EXPECT_EQ(events[1].index, 1);
}

TEST_F(ZMSondageGestionnaireTest, CancelAndTheHostsDismissalPostNothing) {
    // At the full level a call's request is described in the log as the call starts, so a post would show
    // there at once.
    Zelmora::setZMControllerLogType(3);
    auto describedCalls = [this] {
        std::size_t count = 0;
        for (const auto& line : fixture->host().logLines())
            count += line.find("Action : sdk/poll") != std::string::npos;
        return count;
    };
    // Before any sheet, the host's dismissal does nothing.
    ZMSondageGestionnaire::removeSondage();
    EXPECT_TRUE(events.empty());

    serve(kTwoPolls);
    fetchAndWait();
    std::size_t described = describedCalls();
    ASSERT_GT(described, 0u);
    ASSERT_TRUE(ActionSheet::tapButtonOfTopmost(3));
    EXPECT_TRUE(
        fixture->host().logged("ZMSondageGestionnaire::clickedButtonAtIndex User canceled the poll."));
    EXPECT_TRUE(ActionSheet::visibleSheets().empty());
    EXPECT_EQ(describedCalls(), described);

    // The host closes an open sheet as if by its cancel button, without a choice being made.
    fetchAndWait();
    ASSERT_NE(topSheet(), nullptr);
    described = describedCalls();
    ZMSondageGestionnaire::removeSondage();
    EXPECT_TRUE(ActionSheet::visibleSheets().empty());
    ASSERT_FALSE(events.empty());
    EXPECT_FALSE(events.back().shown);
    EXPECT_EQ(events.back().index, 3);
    const std::size_t seen = events.size();
    ZMSondageGestionnaire::removeSondage();  // already closed
    EXPECT_EQ(events.size(), seen);
    EXPECT_FALSE(ActionSheet::tapButtonOfTopmost(0));
    EXPECT_EQ(describedCalls(), described);

    std::size_t cancels = 0;
    for (const auto& line : fixture->host().logLines())
        cancels += line.find("User canceled the poll.") != std::string::npos;
    EXPECT_EQ(cancels, 1u);
    EXPECT_TRUE(requestsWith("POST").empty());
}

TEST_F(ZMSondageGestionnaireTest, ANewAnswerReplacesTheOpenSheet) {
    serve(kTwoPolls);
    fetchAndWait();
    const auto first = topSheet();
    ASSERT_NE(first, nullptr);

    serve(
        R"([{"id_sondage": 5, "data": "Encore ?", "response": [{"id_sondage_answer": 51, "data": "Oui"}]}])");
    fetchAndWait();
    EXPECT_FALSE(first->isVisible());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[0].shown);
    EXPECT_FALSE(events[1].shown);
    EXPECT_EQ(events[1].index, 3);  // the first sheet's cancel index
    EXPECT_TRUE(events[2].shown);
    EXPECT_EQ(events[2].title, "Encore ?");
    EXPECT_EQ(events[2].buttons, (std::vector<std::string>{"Oui", "Annuler"}));
    EXPECT_EQ(events[2].cancel, 1);
    EXPECT_EQ(ActionSheet::visibleSheets().size(), 1u);

    // The choice refers to the list held now.
    tapAndWait(0);
    const auto posts = requestsWith("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, "id_sondage=5&id_sondage_answer=51");
}

// Answers that show nothing: the open sheet is closed all the same, and only an array replaces the list.
struct QuietAnswer {
    const char* name;
    int status;
    const char* body;
    std::size_t listAfter;
};

class ZMSondageQuietAnswerTest : public ZMSondageGestionnaireTest,
                                 public ::testing::WithParamInterface<QuietAnswer> {};

TEST_P(ZMSondageQuietAnswerTest, ClosesTheSheetAndShowsNothing) {
    const QuietAnswer& c = GetParam();
    serve(kTwoPolls);
    fetchAndWait();
    const auto first = topSheet();
    ASSERT_NE(first, nullptr);

    serve(c.body, c.status);
    fetchAndWait();
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(ActionSheet::visibleSheets().empty());
    EXPECT_EQ(polls()->actionSheet(), first);
    EXPECT_EQ(polls()->listSondage().size(), c.listAfter);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].index, 3);
    EXPECT_TRUE(requestsWith("POST").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ZMSondageQuietAnswerTest,
    ::testing::Values(QuietAnswer{"EmptyArray", 200, "[]", 0},
                      QuietAnswer{"Dictionary", 200, R"({"a": 1})", 2},
                      QuietAnswer{"Text", 200, R"("sondage")", 2}, QuietAnswer{"Number", 200, "12", 2},
                      QuietAnswer{"NotJson", 200, "[{\"id_sondage\"", 2},
                      QuietAnswer{"EmptyBody", 200, "", 2},
                      QuietAnswer{"ServerError", 500, R"([{"data": "x"}])", 2},
                      QuietAnswer{"ErrorAnswer", 200, R"({"error": {"code": 500, "message": "non"}})", 2}),
    [](const ::testing::TestParamInfo<QuietAnswer>& testCase) { return std::string(testCase.param.name); });

// Polls of odd shapes still give a sheet whose cancel button comes last.
TEST_F(ZMSondageGestionnaireTest, PollsOfOddShapes) {
    struct Case {
        const char* answer;
        std::string title;
        std::vector<std::string> buttons;
    };
    const std::vector<Case> cases = {
        {R"([{"id_sondage": 1, "data": "Sans réponses"}])", "Sans réponses", {"Annuler"}},
        {R"([{"response": [{"data": "Seule"}]}])", "", {"Seule", "Annuler"}},
        {R"(["pas un dictionnaire"])", "", {"Annuler"}},
        {R"([{"data": "Q", "response": {"data": "pas une liste"}}])", "Q", {"Annuler"}},
        {R"([{"data": 42, "response": [7, {"data": 3.5}, {"id_sondage_answer": 1}]}])",
         "42",
         {"", "3.5", "", "Annuler"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        serve(c.answer);
        fetchAndWait();
        const auto sheet = topSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->title(), c.title);
        EXPECT_EQ(sheet->buttonTitles(), c.buttons);
        EXPECT_EQ(sheet->cancelButtonIndex(), static_cast<std::int64_t>(c.buttons.size()) - 1);
        EXPECT_EQ(polls()->indexAnnuler(), c.buttons.size() - 1);
    }
}

// "Annuler" is the key of the cancel title in the resource bundle's text table, shown as it is without one.
TEST_F(ZMSondageGestionnaireTest, CancelTitleComesFromTheTextTable) {
    serve(kTwoPolls);
    fetchAndWait();
    ASSERT_NE(topSheet(), nullptr);
    EXPECT_EQ(topSheet()->buttonTitles().back(), "Annuler");

    const std::filesystem::path shipped = ZELMORA_TEST_RESOURCE_BUNDLE;
    for (const char* table : {"en.lproj", "fr.lproj"})
        std::filesystem::copy(shipped / table, fixture->host().bundle() / "ZelmoraResources.bundle" / table,
                              std::filesystem::copy_options::recursive);
    auto profile = platform::Device::profile();
    profile.preferredLanguage = "en";
    profile.localeIdentifier = "en_GB";
    platform::Device::setProfile(profile);
    fetchAndWait();
    ASSERT_NE(topSheet(), nullptr);
    EXPECT_EQ(topSheet()->buttonTitles(), (std::vector<std::string>{"Rouge", "Vert", "Bleu", "Cancel"}));
}

// The posted body holds each identifier only when the poll has it, in its standard text form.
TEST_F(ZMSondageGestionnaireTest, PostedBodies) {
    struct Case {
        const char* answer;
        std::int64_t tap;
        const char* body;
    };
    const Case cases[] = {
        {R"([{"data": "Q", "response": [{"id_sondage_answer": 9, "data": "R"}]}])", 0, "id_sondage_answer=9"},
        {R"([{"id_sondage": "s&1", "data": "Q", "response": [{"data": "R"}]}])", 0, "id_sondage=s%261"},
        {R"([{"data": "Q", "response": [{"data": "R"}]}])", 0, ""},
        {R"([{"id_sondage": 3, "response": [{"id_sondage_answer": 1}, "x", {"id_sondage_answer": 2.5}]}])", 2,
         "id_sondage=3&id_sondage_answer=2.5"},
        {R"([{"id_sondage": 4, "response": ["x"]}])", 0, "id_sondage=4"},
    };
    std::size_t posted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        serve(c.answer);
        fetchAndWait();
        tapAndWait(c.tap);
        const auto posts = requestsWith("POST");
        ASSERT_EQ(posts.size(), ++posted);
        EXPECT_EQ(posts.back().body, c.body);
        ASSERT_NE(posts.back().header("Content-Length"), nullptr);
        EXPECT_EQ(*posts.back().header("Content-Length"), std::to_string(std::string(c.body).size()));
    }
}

}  // namespace
}  // namespace zelmora
