// The remote image view against the local HTTPS server: a picture downloaded once, cached and shown; other
// statuses, failures and non-pictures refused; a superseded download never delivering; a download that ends
// after its view moved on still filling the cache.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/ServiceFixture.h"
#include "support/TempDir.h"
#include "zelmora/engagement/ZMImageProduitLoader.h"
#include "zelmora/engagement/ZMLoadImageView.h"
#include "zelmora/platform/Image.h"
#include "zelmora/service/ZMMD5Addition.h"

namespace zelmora {
namespace {

namespace fs = std::filesystem;
using platform::Rect;
using test::RecordedRequest;
using test::Reply;

// The addresses below are built from this one at start-up, in the order they are written, so it
// has to stay above them.
const std::string kBase = "https://images.zelmora.test";
const std::string kPicture = kBase + "/pic.png";       // the 30x30 close button
const std::string kBigPicture = kBase + "/big.png";    // its 60x60 twin
const std::string kSlowPicture = kBase + "/slow.png";  // the 30x30 one, once the gate opens
const std::string kNotAPicture = kBase + "/text";

// Holds a handler until the test lets it answer.
class Gate {
  public:
    // The predicate is tested before sleeping, so a handler that arrives after open() passes
    // straight through, and a spurious wake-up sends it back to sleep.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }
    // Nothing sets the flag back to false: once open, the gate lets later requests through too,
    // and a second call, such as the one in TearDown after a test has opened it, changes nothing.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// The content type is image/png whatever the status, so a refused 201 differs from an accepted 200
// by its status alone.
Reply picture(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.headerFields = {{"Content-Type", "image/png"}};
    reply.body = std::move(body);
    return reply;
}

// Made without initWithFrame, so it has no spinner until checkSpinner.
class BareImageView : public ZMLoadImageView {
  public:
    static std::shared_ptr<BareImageView> make(Rect frame) {
        return std::shared_ptr<BareImageView>(new BareImageView(frame));
    }

  protected:
    using ZMLoadImageView::ZMLoadImageView;
};

class ZMLoadImageViewTest : public ::testing::Test {
  protected:
    // Puts the placeholder into the host's bundle and sets the server's answers. The service
    // fixture is a member, so its host and server already exist when this runs.
    void SetUp() override {
        const std::string png = test::readFile(ZELMORA_TEST_RESOURCE_BUNDLE "/ZMBtnFermer.png");
        const std::string bigPng = test::readFile(ZELMORA_TEST_RESOURCE_BUNDLE "/ZMBtnFermer@2x.png");
        // Stops before any test could compare a cached file with an empty resource and pass for
        // nothing.
        ASSERT_FALSE(png.empty());
        fs::copy_file(ZELMORA_TEST_RESOURCE_BUNDLE "/ZMBtnFermer@2x.png",
                      service_.host().bundle() / "placeholder.png");
        // The tests compare view->image() with this pointer, not with its pixels, so they rely on
        // named() giving the same object for the same name.
        placeholder_ = platform::Image::named("placeholder");
        ASSERT_TRUE(placeholder_);

        // The handler takes its own reference to the gate and copies of the picture bytes instead
        // of capturing this. It can therefore outlive gate_, which is destroyed before service_.
        auto gate = gate_;
        service_.server().setHandler([gate, png, bigPng](const RecordedRequest& request) -> Reply {
            if (request.path == "/pic.png")
                return picture(200, png);
            if (request.path == "/big.png")
                return picture(200, bigPng);
            // Holds this one answer back. ASupersededDownloadNeverDelivers has /big.png answered
            // in the meantime, so the server must be able to serve other requests while this
            // handler waits.
            if (request.path == "/slow.png") {
                gate->wait();
                return picture(200, png);
            }
            if (request.path == "/created.png")
                return picture(201, png);
            if (request.path == "/not-modified.png")
                return picture(304, "");
            if (request.path == "/text")
                return Reply::text(200, "this is no picture");
            // The tests use /missing.png for this answer; it has no branch of its own.
            return Reply::text(404, "not found");
        });
    }

    // A handler still held would keep the server from stopping.
    void TearDown() override { gate_->open(); }

    // Counts requests received, answered or not: a request held at the gate is already recorded.
    // The whole path must match.
    std::size_t requestsFor(const std::string& path) {
        std::size_t count = 0;
        for (const RecordedRequest& request : service_.server().requests())
            count += request.path == path ? 1 : 0;
        return count;
    }

    // A cached picture is named after the MD5 of its full address, with ".png" added. The keys
    // from listImageKey() are the same digests without the extension.
    fs::path cacheFile(const std::string& url) {
        return service_.host().home() / "Library/Caches/ZMSavedImages" / (*MD5(url) + ".png");
    }

    bool runUntil(const std::function<bool()>& predicate) { return service_.runUntil(predicate, 20); }

    // Needs a view that has its spinner, as the pointer is not checked. A false result means
    // stopped or hidden, not both, which is why some tests also check isHidden().
    static bool isSpinning(const ZMLoadImageView& view) {
        return view.spinner()->isAnimating() && !view.spinner()->isHidden();
    }

    // Declared first, so destroyed last, after gate_ and placeholder_. TearDown has opened the
    // gate by then, so no handler is left waiting when the server goes.
    test::ServiceFixture service_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::shared_ptr<platform::Image> placeholder_;
};

// Covers both ways to get a spinner: initWithFrame makes it, and checkSpinner adds it to a view
// that has none. The two must come out with the same style, mask and centring.
TEST_F(ZMLoadImageViewTest, InitWithFrameMakesAStoppedCentredSpinner) {
    auto view = ZMLoadImageView::initWithFrame(Rect::make(5, 5, 100, 80));
    const auto& spinner = view->spinner();
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->style(), platform::ActivityIndicatorStyle::Gray);
    EXPECT_EQ(spinner->autoresizingMask(), 45u);
    EXPECT_TRUE(spinner->hidesWhenStopped());
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_TRUE(spinner->isHidden());
    // Centred in the view's own coordinates: (100 - 20) / 2 = 40 and (80 - 20) / 2 = 30. The
    // view's origin of 5, 5 plays no part.
    EXPECT_EQ(spinner->frame(), Rect::make(40, 30, 20, 20));
    ASSERT_EQ(view->subviews().size(), 1u);
    EXPECT_EQ(view->subviews().front(), spinner);
    EXPECT_FALSE(view->image());

    // With a spinner in place, checkSpinner must keep it: a second one would show up as another
    // subview.
    view->checkSpinner();
    EXPECT_EQ(view->spinner(), spinner);
    EXPECT_EQ(view->subviews().size(), 1u);

    auto bare = BareImageView::make(Rect::make(0, 0, 50, 30));
    EXPECT_FALSE(bare->spinner());
    bare->checkSpinner();
    ASSERT_TRUE(bare->spinner());
    // Same centring for the smaller frame: (50 - 20) / 2 = 15 and (30 - 20) / 2 = 5.
    EXPECT_EQ(bare->spinner()->frame(), Rect::make(15, 5, 20, 20));
    EXPECT_EQ(bare->spinner()->autoresizingMask(), 45u);
    EXPECT_EQ(bare->spinner()->style(), platform::ActivityIndicatorStyle::Gray);
    EXPECT_FALSE(bare->spinner()->isAnimating());
    ASSERT_EQ(bare->subviews().size(), 1u);
    EXPECT_EQ(bare->subviews().front(), bare->spinner());
}

TEST_F(ZMLoadImageViewTest, ShowsADownloadedPictureAndCachesIt) {
    auto view = ZMLoadImageView::initWithFrame(Rect::make(0, 0, 100, 100));
    view->loadImageWithUrlString(kPicture, std::nullopt);
    // The loop has not run since the call, so this sees the state the call itself leaves: address
    // recorded, spinner on, no picture yet.
    EXPECT_TRUE(isSpinning(*view));
    EXPECT_EQ(view->urlStringImage(), kPicture);
    EXPECT_FALSE(view->imageLoaded());
    EXPECT_FALSE(view->image());

    ASSERT_TRUE(runUntil([&] { return view->imageLoaded(); }));
    ASSERT_TRUE(view->image());
    EXPECT_EQ(view->image()->width(), 30);
    EXPECT_EQ(view->image()->height(), 30);
    EXPECT_FALSE(isSpinning(*view));
    EXPECT_TRUE(view->spinner()->isHidden());
    // The cache holds the bytes as downloaded, not a picture encoded again.
    EXPECT_EQ(test::readFile(cacheFile(kPicture)),
              test::readFile(ZELMORA_TEST_RESOURCE_BUNDLE "/ZMBtnFermer.png"));
    EXPECT_EQ(ZMImageProduitLoader::sharedLoader()->listImageKey(), std::vector<std::string>{*MD5(kPicture)});
    const auto requests = service_.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/pic.png");

    // The address it shows: nothing changes, not even with a placeholder.
    const auto shown = view->image();
    // A repeated address must return before the placeholder step, or the picture on show would be
    // replaced by the placeholder.
    view->loadImageWithUrlString(kPicture, std::string("placeholder"));
    EXPECT_EQ(view->image(), shown);
    EXPECT_FALSE(isSpinning(*view));
    EXPECT_TRUE(view->imageLoaded());

    // Another view finds it in the cache at once.
    auto other = ZMLoadImageView::initWithFrame(Rect::make(0, 0, 10, 10));
    // No run of the loop follows, so the checks below hold only if the cached picture is set
    // inside the call. The placeholder passed here must not win over it.
    other->loadImageWithUrlString(kPicture, std::string("placeholder"));
    EXPECT_TRUE(other->imageLoaded());
    EXPECT_EQ(other->urlStringImage(), kPicture);
    ASSERT_TRUE(other->image());
    // Compares pixels, since the second view may hold another image object decoded from the same
    // file.
    EXPECT_EQ(other->image()->pixelDigest(), shown->pixelDigest());
    EXPECT_FALSE(isSpinning(*other));
    EXPECT_EQ(service_.server().requestCount(), 1u);
}

// A cache entry that exists but gives no picture must count as a miss: the placeholder appears,
// the picture is downloaded, and the good file takes the place of the damaged one.
TEST_F(ZMLoadImageViewTest, ACachedFileThatNoLongerDecodesIsDownloadedAgainAndReplaced) {
    const std::string png = test::readFile(ZELMORA_TEST_RESOURCE_BUNDLE "/ZMBtnFermer.png");
    const std::pair<const char*, std::function<void(const fs::path&)>> damages[] = {
        {"cut to half", [&](const fs::path& f) { test::writeFile(f, png.substr(0, png.size() / 2)); }},
        {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
    };
    std::size_t downloads = 0;
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        const fs::path file = cacheFile(kPicture);
        // The second pass finds the good file the first one left, and the damage must start from
        // an empty place.
        fs::remove_all(file);
        ZMImageProduitLoader::sharedLoader();  // the cache folder
        damage(file);

        auto view = ZMLoadImageView::initWithFrame(Rect::make(0, 0, 100, 100));
        view->loadImageWithUrlString(kPicture, std::string("placeholder"));
        EXPECT_EQ(view->image(), placeholder_);
        ASSERT_TRUE(runUntil([&] { return view->imageLoaded(); }));
        // The server lives through both passes, so the count adds up: 1 after the first damage, 2
        // after the second.
        EXPECT_EQ(requestsFor("/pic.png"), ++downloads);
        ASSERT_TRUE(view->image());
        EXPECT_EQ(view->image()->width(), 30);
        EXPECT_EQ(test::readFile(file), png);
    }
}

TEST_F(ZMLoadImageViewTest, OnlyStatusTwoHundredIsAccepted) {
    // An empty path marks a case in which no request is counted.
    struct Case {
        std::string url;
        std::string path;
    } cases[] = {
        {kBase + "/created.png", "/created.png"},
        {kBase + "/not-modified.png", "/not-modified.png"},
        {kBase + "/missing.png", "/missing.png"},
        {"https://exa mple.test/pic.png", ""},  // no URL at all: the transfer fails at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto view = ZMLoadImageView::initWithFrame(Rect::make(0, 0, 100, 100));
        view->loadImageWithUrlString(c.url, std::string("placeholder"));
        EXPECT_EQ(view->image(), placeholder_);
        // This holds for the address that is no URL as well: its failure does not arrive inside
        // the call but once the loop runs.
        EXPECT_TRUE(isSpinning(*view));
        // Waits on the spinner because imageLoaded() stays false after a failure and would never
        // end the wait.
        ASSERT_TRUE(runUntil([&] { return !view->spinner()->isAnimating(); }));
        EXPECT_TRUE(view->spinner()->isHidden());
        EXPECT_FALSE(view->imageLoaded());
        EXPECT_EQ(view->image(), placeholder_);
        EXPECT_FALSE(fs::exists(cacheFile(c.url)));
        if (!c.path.empty()) {
            EXPECT_EQ(requestsFor(c.path), 1u);
        }
    }
    EXPECT_TRUE(ZMImageProduitLoader::sharedLoader()->listImageKey().empty());
}

// The view remembers the last address even when it failed, and a repeat of it does nothing.
// Loading another address or cancelling replaces that memory, so the requests for the missing
// picture go 1, 1, 2, 3.
TEST_F(ZMLoadImageViewTest, AFailedAddressIsAskedAgainOnlyAfterAnotherAddressOrCancel) {
    const std::string failing = kBase + "/missing.png";
    auto view = ZMLoadImageView::initWithFrame(Rect::make(0, 0, 100, 100));
    // Returns once the spinner has stopped, whether the load succeeded, failed or came from the
    // cache; the callers check which it was.
    auto loadAndSettle = [&](const std::string& url) {
        view->loadImageWithUrlString(url, std::nullopt);
        return runUntil([&] { return !view->spinner()->isAnimating(); });
    };

    ASSERT_TRUE(loadAndSettle(failing));
    // Called directly rather than through loadAndSettle, so that a spinner started by mistake
    // would still be turning at the next check.
    view->loadImageWithUrlString(failing, std::nullopt);
    EXPECT_FALSE(isSpinning(*view));
    EXPECT_EQ(requestsFor("/missing.png"), 1u);

    ASSERT_TRUE(loadAndSettle(kPicture));
    ASSERT_TRUE(view->imageLoaded());
    ASSERT_TRUE(loadAndSettle(failing));
    EXPECT_EQ(requestsFor("/missing.png"), 2u);
    EXPECT_FALSE(view->imageLoaded());
    EXPECT_EQ(view->image()->width(), 30);  // the failure keeps what was shown

    view->cancel();
    EXPECT_EQ(view->urlStringImage(), "");
    ASSERT_TRUE(loadAndSettle(failing));
    EXPECT_EQ(requestsFor("/missing.png"), 3u);
}

TEST_F(ZMLoadImageViewTest, CancelStopsTheSpinnerAndForgetsTheAddress) {
    auto view = ZMLoadImageView::initWithFrame(Rect::make(0, 0, 100, 100));
    view->loadImageWithUrlString(kSlowPicture, std::nullopt);
    // Makes sure the cancel meets a transfer that has reached the server; the closed gate keeps it
    // unanswered.
    ASSERT_TRUE(service_.server().waitForRequests(1, 20));
    view->cancel();
    EXPECT_FALSE(isSpinning(*view));
    EXPECT_FALSE(view->imageLoaded());
    EXPECT_EQ(view->urlStringImage(), "");

    // After a cancel the same address is asked for again.
    gate_->open();
    // The gate had to open first, or this second request would be held like the first.
    view->loadImageWithUrlString(kSlowPicture, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return view->imageLoaded(); }));
    // Two requests show that the cancelled download left nothing in the cache; otherwise the
    // second load would have been served from there.
    EXPECT_EQ(requestsFor("/slow.png"), 2u);
    EXPECT_EQ(view->image()->width(), 30);
}

TEST_F(ZMLoadImageViewTest, AnEmptyAddressShowsThePlaceholderWithoutARequest) {
    // An empty text and no text at all must behave alike.
    for (const std::optional<std::string>& address :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        auto view = ZMLoadImageView::initWithFrame(Rect::make(0, 0, 100, 100));
        view->loadImageWithUrlString(address, std::string("placeholder"));
        EXPECT_EQ(view->image(), placeholder_);
        EXPECT_FALSE(isSpinning(*view));
        EXPECT_FALSE(view->imageLoaded());

        // Without a placeholder the image is left alone.
        view->setImage(nullptr);
        // The image was cleared just before, so a placeholder kept from the earlier call cannot
        // hide what this one does.
        view->loadImageWithUrlString(address, std::nullopt);
        EXPECT_FALSE(view->image());
    }
    EXPECT_EQ(service_.server().requestCount(), 0u);
}

// Loading an address that needs a download of its own drops the one under way: its answer must
// reach neither the view nor the cache. The next test shows the contrast, where the second picture
// comes from the cache.
TEST_F(ZMLoadImageViewTest, ASupersededDownloadNeverDelivers) {
    auto view = ZMLoadImageView::initWithFrame(Rect::make(0, 0, 100, 100));
    view->loadImageWithUrlString(kSlowPicture, std::nullopt);
    ASSERT_TRUE(service_.server().waitForRequests(1, 20));
    // The big picture is not cached here, so this call starts a second transfer while the first is
    // still held.
    view->loadImageWithUrlString(kBigPicture, std::nullopt);
    EXPECT_TRUE(isSpinning(*view));
    ASSERT_TRUE(runUntil([&] { return view->imageLoaded(); }));
    ASSERT_TRUE(view->image());
    EXPECT_EQ(view->image()->width(), 60);
    EXPECT_FALSE(isSpinning(*view));

    // The first answer now goes out; another view's download, asked after it, is the sign that it came in.
    gate_->open();
    auto witness = ZMLoadImageView::initWithFrame(Rect::make(0, 0, 10, 10));
    // This address is not cached yet, so the witness needs a real transfer; a cached picture would
    // load at once and prove nothing about the first answer.
    witness->loadImageWithUrlString(kPicture, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return witness->imageLoaded(); }));

    EXPECT_EQ(view->urlStringImage(), kBigPicture);
    EXPECT_EQ(view->image()->width(), 60);
    EXPECT_FALSE(isSpinning(*view));
    EXPECT_FALSE(fs::exists(cacheFile(kSlowPicture)));
    // The keys come in the order the pictures were stored, and the superseded one is absent.
    EXPECT_EQ(ZMImageProduitLoader::sharedLoader()->listImageKey(),
              (std::vector<std::string>{*MD5(kBigPicture), *MD5(kPicture)}));
}

TEST_F(ZMLoadImageViewTest, ADownloadThatEndsAfterTheViewMovedOnStillFillsTheCache) {
    const std::string bigPng = test::readFile(ZELMORA_TEST_RESOURCE_BUNDLE "/ZMBtnFermer@2x.png");
    // Stored beforehand so that the second load needs no transfer, which is what leaves the slow
    // download running.
    ZMImageProduitLoader::sharedLoader()->addImageWithData(Bytes(bigPng.begin(), bigPng.end()),
                                                           *MD5(kBigPicture));

    auto view = ZMLoadImageView::initWithFrame(Rect::make(0, 0, 100, 100));
    view->loadImageWithUrlString(kSlowPicture, std::nullopt);
    ASSERT_TRUE(service_.server().waitForRequests(1, 20));
    // From the cache: the download keeps running.
    view->loadImageWithUrlString(kBigPicture, std::nullopt);
    EXPECT_TRUE(view->imageLoaded());
    EXPECT_EQ(view->urlStringImage(), kBigPicture);
    EXPECT_FALSE(isSpinning(*view));

    // The host lets go of the view; the running download holds it until it ends.
    std::weak_ptr<ZMLoadImageView> held = view;
    view.reset();
    // The test has given up its own reference, so whatever keeps the view alive now is the held
    // download.
    ASSERT_FALSE(held.expired());
    gate_->open();
    ASSERT_TRUE(runUntil([&] { return fs::exists(cacheFile(kSlowPicture)); }));
    // Waited for separately, as the file may be there before the download has let go of the view.
    ASSERT_TRUE(runUntil([&] { return held.expired(); }));

    auto next = ZMLoadImageView::initWithFrame(Rect::make(0, 0, 100, 100));
    next->loadImageWithUrlString(kSlowPicture, std::nullopt);
    EXPECT_TRUE(next->imageLoaded());
    EXPECT_EQ(next->image()->width(), 30);
    // The one request is the slow download; the big picture and this last view were both served
    // from the cache.
    EXPECT_EQ(service_.server().requestCount(), 1u);
}

// A 200 whose body does not decode counts as done, unlike a refused status: imageLoaded() turns
// true although the placeholder stays, and nothing is cached. The flag therefore does not prove
// that a downloaded picture is on show.
TEST_F(ZMLoadImageViewTest, TwoHundredWithoutAPictureSettlesTheAddressUncached) {
    auto view = ZMLoadImageView::initWithFrame(Rect::make(0, 0, 100, 100));
    view->loadImageWithUrlString(kNotAPicture, std::string("placeholder"));
    ASSERT_TRUE(runUntil([&] { return !view->spinner()->isAnimating(); }));
    EXPECT_TRUE(view->imageLoaded());
    EXPECT_EQ(view->image(), placeholder_);
    EXPECT_FALSE(fs::exists(cacheFile(kNotAPicture)));
    EXPECT_TRUE(ZMImageProduitLoader::sharedLoader()->listImageKey().empty());

    // The address is settled and unchanged, so asking again starts no second request.
    view->loadImageWithUrlString(kNotAPicture, std::string("placeholder"));
    EXPECT_EQ(service_.server().requestCount(), 1u);
}

}  // namespace
}  // namespace zelmora
